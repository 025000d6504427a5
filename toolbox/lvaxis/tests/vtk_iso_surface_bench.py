#!/usr/bin/python3
# VTK's marching cubes and flying edges, one thread, on the volume and level
# of iso_surface_bench.cpp, for comparison (needs Debian's python3-vtk9).
# Prints the best of 20 runs of each.  Given the path of iso_surface_bench,
# runs it in the same sitting, alternating with VTK, and prints its best time
# beside flying edges'.
#   VTK_SMP_MAX_THREADS=1 vtk_iso_surface_bench.py [build/toolbox/lvaxis/iso_surface_bench]
import json
import subprocess
import sys
import time

import numpy as np
import vtk
from vtk.util import numpy_support

n = 128
z, y, x = np.mgrid[0:n, 0:n, 0:n].astype(np.float64)
field = np.zeros((n, n, n))
for bx, by, bz, s in ((40, 50, 60, 20), (80, 70, 64, 25), (64, 90, 40, 15), (60, 40, 90, 18)):
    field += np.exp(-((x - bx) ** 2 + (y - by) ** 2 + (z - bz) ** 2) / (2 * s * s))
image = vtk.vtkImageData()
image.SetDimensions(n, n, n)
image.GetPointData().SetScalars(numpy_support.numpy_to_vtk(field.astype(np.float32).ravel(), deep=True))

vtk.vtkMultiThreader.SetGlobalMaximumNumberOfThreads(1)


def vtk_best(cls, runs=20):
    best = float("inf")
    for _ in range(runs):
        mc = cls()
        mc.SetInputData(image)
        mc.SetValue(0, 0.5)
        mc.ComputeNormalsOff()
        mc.ComputeGradientsOff()
        mc.ComputeScalarsOff()
        t = time.perf_counter()
        mc.Update()
        best = min(best, time.perf_counter() - t)
    return best, mc.GetOutput().GetNumberOfCells()


def ours_best(bench, repetitions=5):
    out = subprocess.run([bench, "--benchmark_format=json", f"--benchmark_repetitions={repetitions}",
                          "--benchmark_min_time=0.2"], check=True, capture_output=True, text=True).stdout
    runs = [b for b in json.loads(out)["benchmarks"] if b.get("run_type") == "iteration"]
    return min(b["real_time"] for b in runs) / 1000.0, int(runs[0]["triangles"])


bench = sys.argv[1] if len(sys.argv) > 1 else None
best = {}
for sitting in range(3 if bench else 1):
    for name, cls in (("vtkMarchingCubes", vtk.vtkMarchingCubes), ("vtkFlyingEdges3D", vtk.vtkFlyingEdges3D)):
        t, cells = vtk_best(cls)
        best[name] = (min(t, best.get(name, (t, 0))[0]), cells)
    if bench:
        t, cells = ours_best(bench)
        best["iso_surface"] = (min(t, best.get("iso_surface", (t, 0))[0]), cells)
for name, (t, cells) in best.items():
    print(f"{name}: {t * 1000:.1f} ms, {cells} triangles")
if bench:
    print(f"iso_surface / vtkFlyingEdges3D: {best['iso_surface'][0] / best['vtkFlyingEdges3D'][0]:.2f}")
