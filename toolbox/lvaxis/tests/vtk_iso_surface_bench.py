#!/usr/bin/python3
# VTK's marching cubes on the volume and level of iso_surface_bench.cpp, for
# comparison (needs Debian's python3-vtk9).  Prints the best of 20 runs.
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
for name, cls in (("vtkMarchingCubes", vtk.vtkMarchingCubes), ("vtkFlyingEdges3D", vtk.vtkFlyingEdges3D)):
    best = float("inf")
    for _ in range(20):
        mc = cls()
        mc.SetInputData(image)
        mc.SetValue(0, 0.5)
        mc.ComputeNormalsOff()
        mc.ComputeGradientsOff()
        mc.ComputeScalarsOff()
        t = time.perf_counter()
        mc.Update()
        best = min(best, time.perf_counter() - t)
    print(f"{name}: {best * 1000:.1f} ms, {mc.GetOutput().GetNumberOfCells()} triangles")
