// Extraction of the left ventricle: a count threshold from the histogram,
// the mid-ventricular slice, and per slice the largest region above the
// threshold, opened, kept while it connects to its neighbours, cut below the
// last slice and trimmed to a radius beyond mid-volume.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "lv_planes.h"
#include "numerics.h"

namespace lvaxis {

namespace {

using PixelList = std::vector<std::pair<int16_t, int16_t>>;  // (row, column) in raster order

// Pixels above t keep their grey level, so the same planes can be cut again at a higher t, but
// never at a lower one.
void zero_at_or_below(uint8_t ***planes, int S, int N, int t) {
  for (int s = 0; s < S; ++s)
    for (int r = 0; r < N; ++r)
      for (int c = 0; c < N; ++c)
        if (planes[s][r][c] <= t) planes[s][r][c] = 0;
}

// Pixels of the 3 x 3 block around the box centre that are below t.
struct Centre {
  int rc, cc, k;
};
// Also hands back the slice's box, for printing. Pixels already cleared to 0 count as below any
// positive t, so k tells how far the middle of the box has emptied.
Centre cavity_probe(uint8_t ***planes, int N, int slice, int t, Box *box) {
  *box = slice_bbox(planes, N, slice);
  Centre c{iceil((box->r0 + box->r1) / 2.0), iceil((box->c0 + box->c1) / 2.0), 0};
  for (int dr = -1; dr <= 1; ++dr)
    for (int dc = -1; dc <= 1; ++dc) {
      const int r = c.rc + dr, col = c.cc + dc;
      // Places outside the image are not counted, so k reaches 9 only away from the border.
      if (r >= 0 && r < N && col >= 0 && col < N && planes[slice][r][col] < t) ++c.k;
    }
  return c;
}

void print_probe(int mid, int t, const Centre &c, const Box &b) {
  std::printf("%d = %d = [ %d, %d ] ** %d %d %d %d = %d\n", mid, t, c.cc, c.rc, b.c0, b.c1, b.r0, b.r1, c.k);
}

void print_probe_end(int mid, int t, const Centre &c, const Box &b) {
  std::printf("%d = %d = [ %d, %d ] ** %d %d %d %d\n", mid, t, c.cc, c.rc, b.c0, b.c1, b.r0, b.r1);
  std::printf("THRESHOLD = %d\n", t);
}

// Raises the threshold one step at a time, clearing the planes at or below
// it, while the 3 x 3 block at the centre of the mid slice's box is not yet
// open enough: done once `first_stop` pixels (then `later_stop`) are below
// the threshold, or when go(t, k, previous k) says so.  Prints each step.
template <class Go>
int open_cavity(uint8_t ***planes, int S, int N, int mid, int t, int first_stop, int later_stop, Go go) {
  Box box;
  Centre c = cavity_probe(planes, N, mid, t, &box);
  // The untouched planes are judged by first_stop; later_stop applies only after a step has been
  // made.
  bool stopped = c.k >= first_stop;
  // Starting with prev equal to k lets a go that demands a count that does not fall pass the first
  // time.
  int prev = c.k;
  while (!stopped && go(t, c.k, prev)) {
    prev = c.k;
    // Raised before the clearing, so the returned t is the level at which the planes were last
    // cut.
    ++t;
    zero_at_or_below(planes, S, N, t);
    c = cavity_probe(planes, N, mid, t, &box);
    print_probe(mid, t, c, box);
    stopped = c.k >= later_stop;
  }
  print_probe_end(mid, t, c, box);
  return t;
}

void clear_slice(uint8_t **plane, int N) {
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) plane[r][c] = 0;
}

// Walks both lists once, moving on in the one whose pixel comes first, so lists that are not
// sorted by row and then column could miss a shared pixel.
bool lists_share(const PixelList &a, const PixelList &b) {
  // Both lists are in raster order.
  auto i = a.begin(), j = b.begin();
  while (i != a.end() && j != b.end()) {
    if (*i == *j) return true;
    if (*i < *j)
      ++i;
    else
      ++j;
  }
  return false;
}

}  // namespace

// The planes must be square: C gives both sides and R is ignored. volume is changed in place, and
// mask, S planes of N by N, must come in zeroed because a slice is filled only inside its box.
// Mode 0 tests the cavity on the finished mask, other modes on the byte planes before extraction;
// either test may raise the threshold that is returned.
void extract_lv(int16_t *volume, int mode, const int *C, const int *R, const int *S_, uint8_t ***mask, float *threshold,
                int *mid_slice, float *working_value) {
  (void)R;
  const int N = *C, S = *S_;
  const size_t plane_size = static_cast<size_t>(N) * N, total = plane_size * S;
  // The column runs fastest, then the row, then the slice.
  auto vox = [&](int s, int r, int c) -> int16_t & { return volume[c + static_cast<size_t>(N) * r + plane_size * s]; };

  // 1. Clean.
  int max = -32766, min = 32766;
  for (size_t i = 0; i < total; ++i) {
    // Values index the histogram bins below, so none may be negative.
    if (volume[i] < 0) volume[i] = 0;
    max = std::max<int>(max, volume[i]);
    min = std::min<int>(min, volume[i]);
  }

  // 2. Clip the maximum above a gap of 40 empty bins.
  {
    std::vector<long> bins(static_cast<size_t>(max) + 1, 0);
    for (size_t i = 0; i < total; ++i) ++bins[volume[i]];
    // Takes the first gap from below. If values fill 0 to 200 and a few voxels hold 900, max
    // becomes 200 and those voxels count as clipped.
    for (int c = 0; c < max - 39; ++c) {
      bool empty = true;
      for (int b = c + 1; b <= c + 40 && empty; ++b) empty = bins[b] == 0;
      if (empty) {
        max = c;
        std::printf("Changing MAX -> %d\n", max);
        break;
      }
    }
  }
  std::printf("Computing threshold ...\n");
  if (min != 0) std::fprintf(stderr, "WARNING:  Out of Range for threshold computation.\n");

  // 3. Byte planes.
  uint8_t ***bytes = new uint8_t **[S]();
  // Frees the planes on every way out, exceptions included. The pointers start as null, so a set
  // that was only partly allocated is released correctly too.
  struct PlanesGuard {
    uint8_t ***p;
    int S, N;
    ~PlanesGuard() {
      for (int s = 0; s < S; ++s)
        if (p[s]) free_bmatrix(p[s], 0, N - 1, 0, N - 1);
      delete[] p;
    }
  } guard{bytes, S, N};
  for (int s = 0; s < S; ++s) bytes[s] = bmatrix(0, N - 1, 0, N - 1);
  for (int s = 0; s < S; ++s)
    for (int r = 0; r < N; ++r)
      for (int c = 0; c < N; ++c) {
        // Clipped voxels become 255, a range below 255 is copied unchanged, and a wider one is
        // scaled: with min 0 and max 1000, 500 becomes 127.
        const int v = vox(s, r, c);
        if (v > max)
          bytes[s][r][c] = 255;
        else if (max < 255)
          bytes[s][r][c] = static_cast<uint8_t>(v);
        else if (max == min)
          bytes[s][r][c] = 0;  // an all-equal volume has no contrast to scale
        else
          bytes[s][r][c] = static_cast<uint8_t>(static_cast<double>((v - min) * 255) / (max - min));
      }
  // From here on max is in byte units, and 255 tells the later steps that the wide-range case
  // applies.
  if (max >= 255) max = 255;

  // 4. Slice sums and the histogram of the bytes.
  std::vector<double> sums(S, 0.0);
  const int top_slice = max_sum_slice(bytes, S, N, sums);
  double energy = 0;
  for (double s : sums) energy += s;
  std::printf("Tenergy = %f\n", energy);
  bool late = false;
  int hist_slices = S;
  // When the brightest slice lies in the last third, the histogram leaves that end out. With 30
  // slices and the peak at slice 25, only slices 0 to 19 are counted. late also forces the search
  // for the last slice in step 12.
  if (mode == 0 && top_slice > 0.67 * S) {
    hist_slices = static_cast<int>(0.67 * S);
    late = true;
  }
  // With max below 255 the clipped voxels still hold 255; the test against max below keeps them
  // from indexing past the end of h.
  std::vector<double> h(static_cast<size_t>(max) + 2, 0.0);
  for (int s = 0; s < hist_slices; ++s)
    for (int r = 0; r < N; ++r)
      for (int c = 0; c < N; ++c)
        if (bytes[s][r][c] <= max) h[bytes[s][r][c]] += 1;

  // 5. Threshold from the smoothed histogram.
  int t;
  {
    double smax = 0, Q = 0;
    int n = 0;
    std::vector<double> sm(static_cast<size_t>(max) + 2, 0.0);
    // Bin 0, which holds the cleared background, takes no part in the smoothing or the peak. The
    // two end bins are copied as they are, for want of a neighbour to use.
    if (max >= 2) {
      sm[1] = h[1];
      sm[max] = h[max];
      for (int c = 2; c < max; ++c) sm[c] = 0.3 * h[c - 1] + 0.4 * h[c] + 0.3 * h[c + 1];
      for (int c = 1; c <= max; ++c) smax = std::max(smax, sm[c]);
      // Bins at or below one percent of the peak are left out, which also keeps the logarithm away
      // from zero.
      for (int c = 1; c <= max; ++c)
        if (sm[c] > 0.01 * smax) {
          // Each bin gives the decay rate that would bring the peak down to its height over c grey
          // levels; Q / n is their mean.
          Q += -std::log(sm[c] / smax) / c;
          ++n;
        }
    }
    std::printf("%f\t%f\t%d\n", smax, Q, n);
    const double k = mode == 0 ? 1.5 : 1.75;
    // With the mean rate q = Q / n, this is the level where smax * exp(-q * c) has fallen to k /
    // q. For smax 1000, q 0.05 and k 1.5 that height is 30, reached at about 70.1. A larger k
    // gives a lower threshold.
    const double estimate = (-n / Q) * std::log(n * k / (smax * Q));
    // Too few grey levels, or a histogram with nothing but its peak, gives no
    // estimate: fall back to the top of the range, which step 6 limits.
    t = (Q > 0 && std::isfinite(estimate)) ? iceil(estimate) : max;
    std::printf("Original Threshold = %d\n", t);
  }

  // 6. Limits.
  if (max == 255) {
    if (t > 120) t = 120;
    if (t < 72) t = 72;
  } else {
    // The factor is 120 / 255, the same upper limit relative to the range, with no lower limit:
    // max 200 allows at most 94.
    t = static_cast<int>(std::min<double>(t, max * 0.47058823529411764));
  }
  std::printf("THRESHOLD = %d\n", t);

  // 7. Apply.
  zero_at_or_below(bytes, S, N, t);

  // 8. Mid slice.
  const int reference = max_sum_slice(bytes, S, N, sums);
  Box box{};
  int mid = max_area_slice(bytes, S, N, sums, reference, &box);
  // The slice of largest area is trusted only within one slice of the middle. With 11 slices, S /
  // 2 is 5, so 4 to 6 are accepted and anything else is replaced by 6.
  if (std::abs(mid - S / 2) > 1) {
    mid = S % 2 == 0 ? S / 2 : S / 2 + 1;
    if (mid > S - 1) mid = S - 1;
    std::printf("CAUTION : Resetting max-area-slice to %s\n", "mid-ventricular slice.");
  }

  // 9. Cavity check before extraction.
  if (mode != 0)
    t = open_cavity(bytes, S, N, mid, t, 4, 4, [max](int t, int k, int prev) {
      // At max 255 the threshold may climb to about 140, and on to about 170 only while fewer than
      // two pixels are open. A count that falls ends the climb at once.
      return (t < max * 0.5490196078431373 || (t < max * 0.6666666666666666 && k < 2)) && k >= prev;
    });

  // 10. Regions per slice.
  std::fill(sums.begin(), sums.end(), 0.0);
  // Taken afresh because step 9 may have cleared more pixels since the last sums.
  max_sum_slice(bytes, S, N, sums);
  std::printf("Extracting LV from data ...\n");
  const std::vector<uint8_t> element = square_element(2);
  std::vector<int> region_count(S, 0);
  std::vector<PixelList> lists(S);
  std::vector<int32_t> labels;
  for (int s = 0; s < S; ++s) {
    // A slice without signal keeps a region count of 0, which breaks the chain in step 11.
    if (!(sums[s] > 0)) continue;
    const Box b = slice_bbox(bytes, N, s);
    uint8_t **m = mask[s];
    for (int r = b.r0; r <= b.r1; ++r)
      for (int c = b.c0; c <= b.c1; ++c) m[r][c] = bytes[s][r][c];
    // Eroding before labelling cuts thin bridges, so structures that barely touch get labels of
    // their own; the dilation further down gives the kept ones their size back.
    erode(m, N, N, element, 2);
    int count = 0;
    label_regions(m, N, b, labels, &count);
    std::printf("Done with Slice # %d with num_regions = %d\n", s, count);
    region_count[s] = count;
    if (count == 0) continue;

    // Entry 0 collects the background of the box, so the search for large regions starts at label
    // 1.
    std::vector<long> size(static_cast<size_t>(count) + 1, 0);
    for (int r = b.r0; r <= b.r1; ++r)
      for (int c = b.c0; c <= b.c1; ++c) ++size[labels[static_cast<size_t>(r) * N + c]];
    // The three largest, one after the other; the later region wins a tie.
    int pick[3] = {0, 0, 0};
    // With fewer than three regions the remaining picks stay 0, which is no region's label.
    for (int p = 0; p < 3 && p < count; ++p) {
      long best = -1;
      for (int l = 1; l <= count; ++l) {
        if ((p > 0 && l == pick[0]) || (p > 1 && l == pick[1])) continue;
        if (size[l] >= best) best = size[l], pick[p] = l;
      }
    }
    int main_region = pick[0];
    bool merge2 = false, merge3 = false;
    auto centroid = [&](int label, float *x, float *y) {
      double sx = 0, sy = 0;
      long n = 0;
      for (int r = b.r0; r <= b.r1; ++r)
        for (int c = b.c0; c <= b.c1; ++c)
          if (labels[static_cast<size_t>(r) * N + c] == label) sx += c, sy += r, ++n;
      *x = static_cast<float>(sx / n);
      *y = static_cast<float>(sy / n);
    };
    // Only the first third of the slices may join a second region or change the main one.
    // Elsewhere the largest region stands alone.
    if (s < 0.33 * S && count >= 2) {
      float x1, y1, x2, y2;
      centroid(pick[0], &x1, &y1);
      centroid(pick[1], &x2, &y2);
      const int last = static_cast<int>(0.75 * S);
      // 84.5 is a squared distance, so the centroids must lie within about 9.2 pixels of each
      // other.
      merge2 = (x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2) < 84.5f && size[pick[1]] >= 5 && s <= last;
      std::printf("mc %d -> %5.2f %5.2f %5.2f %5.2f\n", s, x1, x2, y1, y2);
      // A second region more than 6.75 columns to the right is not merged. It replaces the largest
      // as the main region if it has over a tenth of its pixels: 60 against 500 is enough, 50 is
      // not.
      if (x1 + 6.75f < x2) {
        merge2 = false;
        if (size[pick[1]] > 0.1 * size[pick[0]]) {
          main_region = pick[1];
          // The third region is then measured from the new main region.
          x1 = x2, y1 = y2;
        }
      }
      if (count >= 3) {
        float x3, y3;
        centroid(pick[2], &x3, &y3);
        if ((x1 - x3) * (x1 - x3) + (y1 - y3) * (y1 - y3) < 84.5f && size[pick[2]] >= 5 && s <= last) {
          // One extra region at most is kept, and a close third one displaces the second.
          merge3 = true;
          merge2 = false;
        }
      }
    }
    const int keep2 = merge2 ? pick[1] : merge3 ? pick[2] : -1;
    // Filled from the eroded pixels in raster order, as lists_share requires. Slices therefore
    // connect through the cores of their regions and not through the rims that dilation adds.
    PixelList &list = lists[s];
    for (int r = b.r0; r <= b.r1; ++r)
      for (int c = b.c0; c <= b.c1; ++c) {
        const int32_t l = labels[static_cast<size_t>(r) * N + c];
        if (!l) continue;
        if (l == main_region || l == keep2)
          list.emplace_back(static_cast<int16_t>(r), static_cast<int16_t>(c));
        else
          m[r][c] = 0;
      }
    dilate(m, N, N, element, 2);
    // Dilated pixels take their grey level from the byte plane, so a pixel the threshold had
    // cleared goes back to 0.
    for (int r = b.r0; r <= b.r1; ++r)
      for (int c = b.c0; c <= b.c1; ++c)
        if (m[r][c]) m[r][c] = bytes[s][r][c];
  }

  // 11. Continuity with the mid slice.
  auto connects = [&](int a, int b) {
    return region_count[a] > 0 && region_count[b] > 0 && lists_share(lists[a], lists[b]);
  };
  // Walks away from mid and stops at the first break. If slices 3 and 2 share no pixel, 0 to 2 are
  // cleared, even where those connect among themselves. A mid slice without regions breaks both
  // walks at once.
  for (int c = mid; c >= 1; --c)
    if (!connects(c, c - 1)) {
      for (int s = 0; s < c; ++s) clear_slice(mask[s], N);
      break;
    }
  for (int c = mid; c < S - 1; ++c)
    if (!connects(c, c + 1)) {
      for (int s = c + 1; s < S; ++s) clear_slice(mask[s], N);
      break;
    }

  // 12. Last slice of the ventricle.
  {
    std::vector<long> count(S, 0);
    std::vector<double> sum(S, 0.0);
    int biggest = 0;
    for (int s = 0; s < S; ++s) {
      for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c)
          if (mask[s][r][c] > t) ++count[s], sum[s] += mask[s][r][c];
      std::printf("%2d = %3ld\t%.0f\t%.2f\n", s, count[s], sum[s], count[s] ? sum[s] / count[s] : 0.0);
      if (sum[s] > sum[biggest]) biggest = s;
    }
    if (late || biggest > 0.75 * S) {
      // The test looks three slices back; it starts where that exists.
      for (int b = std::max(static_cast<int>(0.75 * S), 3); b <= S - 1; ++b) {
        // The last slice has no successor and stands in for its own.
        const int nb = std::min(b + 1, S - 1);
        // The area has shrunk towards b - 1 and then grows again by more than 5 pixels, which is
        // taken as another structure. Counts of 60, 40, 20, 35 for b - 3 to b make b - 1 the last
        // slice.
        if ((count[nb] - count[b - 1] > 5 || count[b] - count[b - 1] > 5) &&
            (count[b - 3] > count[b - 1] || count[b - 2] > count[b - 1])) {
          std::printf("Last LV slice # %d\n", b - 1);
          for (int s = b; s < S; ++s) clear_slice(mask[s], N);
          break;
        }
      }
    }
  }

  // 13. Trimming beyond mid-volume.
  {
    float radius = 0;
    // With 12 slices, first is 7 and the radius comes from slice 6.
    const int first = static_cast<int>(0.5 * S + 1.0);
    for (int b = first; b <= S - 1; ++b) {
      // The centre comes from the preceding slice after its own trimming, so it can follow a
      // tilted ventricle, while the radius stays fixed.
      double sx = 0, sy = 0;
      long n = 0;
      for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c)
          if (mask[b - 1][r][c]) sx += c, sy += r, ++n;
      // An empty preceding slice puts the centre at 0, 0. If that happens at first, the radius
      // also stays 0 and only a pixel exactly there survives.
      const float cx = n ? static_cast<float>(sx / n) : 0.0f, cy = n ? static_cast<float>(sy / n) : 0.0f;
      if (b == first) {
        for (int r = 0; r < N; ++r)
          for (int c = 0; c < N; ++c)
            if (mask[b - 1][r][c]) {
              const float d = std::sqrt((c - cx) * (c - cx) + (r - cy) * (r - cy));
              *working_value = d;
              radius = std::max(radius, d);
            }
      }
      std::printf("Radius(%.2f,%.2f) of slice %d = %.2f\n", cx, cy, b, radius);
      for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c)
          if (mask[b][r][c]) {
            const float d = std::sqrt((c - cx) * (c - cx) + (r - cy) * (r - cy));
            *working_value = d;
            // working_value has already taken this distance, so it ends as the last one computed,
            // even if that pixel is cleared; it stays untouched when no pixel is met.
            if (d > radius) mask[b][r][c] = 0;
          }
    }
  }

  // 14. Cavity check after extraction.
  if (mode == 0)
    t = open_cavity(mask, S, N, mid, t, 6, 7, [](int t, int k, int prev) { return t < 120 && (prev < 4 || prev <= k); });

  *threshold = static_cast<float>(t);
  *mid_slice = mid;
}

}  // namespace lvaxis
