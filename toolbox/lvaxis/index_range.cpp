// Index-range vectors and matrices.  The block always covers index 0 and the
// handle is the address of element 0 inside it, so no pointer ever points
// outside its allocation.
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <unordered_set>

#include "numerics.h"

namespace lvaxis {

namespace {

// Start addresses of the blocks still allocated, which differ from the handles callers hold when a
// range begins below 0.
std::unordered_set<void *> &live() {
  static std::unordered_set<void *> blocks;
  return blocks;
}

std::size_t block_limit = std::numeric_limits<std::size_t>::max();
long block_countdown = -1;

// A negative countdown is off. Set to 2, it lets two requests pass and fails the third; the
// decrement then leaves -1, so only one request fails.
bool next_block_fails() {
  if (block_countdown < 0) return false;
  return block_countdown-- == 0;
}

void *block_alloc(std::size_t count, std::size_t size) {
  // Dividing the limit avoids overflow in count * size: with limit 10 and size 4, 3 elements
  // exceed 10 / 4 = 2 and are refused. A request refused here does not use up the countdown.
  if (count > block_limit / size || next_block_fails()) return nullptr;
  void *p = std::calloc(count, size);
  if (!p) return nullptr;
  // A block that cannot be registered would escape release_all_blocks, so it is given back and
  // reported as an ordinary allocation failure.
  try {
    live().insert(p);
  } catch (...) {
    std::free(p);
    return nullptr;
  }
  return p;
}

void block_free(void *p) {
  if (!p) return;
  live().erase(p);
  std::free(p);
}

[[noreturn]] void fail(const char *what, const char *routine) {
  std::string text = std::string(what) + " in " + routine + "()";
  nr_error(text.c_str());
}

// Allocates the block for nl..nh and returns the handle of element 0.
template <class T>
T *range_alloc(int32_t nl, int32_t nh, const char *name, const char *range_name) {
  if (nh < nl) fail("range error", range_name);
  // Widens the range to include 0: 2..5 allocates 6 elements with the handle at the block's start,
  // while -3..-1 allocates 4 with the handle 3 elements in.
  int64_t lo = nl, hi = nh;
  int which = 1;
  if (nh < 0) {
    hi = 0, which = 2;
  } else if (nl > 0) {
    lo = 0, which = 3;
  }
  auto *block = static_cast<T *>(block_alloc(static_cast<std::size_t>(hi - lo + 1), sizeof(T)));
  if (!block) {
    const std::string what = "allocation failure " + std::to_string(which);
    // svector reports its range error and first failure under its older name.
    fail(what.c_str(), which == 1 ? range_name : name);
  }
  return block - lo;
}

template <class T>
void range_free(T *handle, int32_t nl, int32_t nh, const char *name) {
  if (nh < nl) fail("range error", name);
  if (!handle) return;
  // Undoes the handle's shift to recover the block's start, so nl must be the value given at
  // allocation.
  const int64_t lo = nl < 0 ? nl : 0;
  block_free(handle + lo);
}

}  // namespace

// Does not return: the exception unwinds to find_lv_axis_call, which turns it into -1.
void nr_error(const char *message) {
  std::fprintf(stderr, "Numerical Recipes run-time error...\n");
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  throw NumericalError(message);
}

float *fvector(int32_t nl, int32_t nh) { return range_alloc<float>(nl, nh, "fvector", "fvector"); }
uint8_t *bvector(int32_t nl, int32_t nh) { return range_alloc<uint8_t>(nl, nh, "bvector", "bvector"); }
int16_t *svector(int32_t nl, int32_t nh) { return range_alloc<int16_t>(nl, nh, "svector", "sintvector"); }
float **fpvector(int32_t nl, int32_t nh) { return range_alloc<float *>(nl, nh, "fpvector", "fpvector"); }
uint8_t **bpvector(int32_t nl, int32_t nh) { return range_alloc<uint8_t *>(nl, nh, "bpvector", "bpvector"); }
int16_t **spvector(int32_t nl, int32_t nh) { return range_alloc<int16_t *>(nl, nh, "spvector", "spvector"); }

void free_fvector(float *v, int32_t nl, int32_t nh) { range_free(v, nl, nh, "free_fvector"); }
void free_bvector(uint8_t *v, int32_t nl, int32_t nh) { range_free(v, nl, nh, "free_bvector"); }
void free_svector(int16_t *v, int32_t nl, int32_t nh) { range_free(v, nl, nh, "free_svector"); }
void free_fpvector(float **v, int32_t nl, int32_t nh) { range_free(v, nl, nh, "free_fpvector"); }
void free_bpvector(uint8_t **v, int32_t nl, int32_t nh) { range_free(v, nl, nh, "free_bpvector"); }
void free_spvector(int16_t **v, int32_t nl, int32_t nh) { range_free(v, nl, nh, "free_spvector"); }

namespace {

// If a row fails, the exception leaves the pointer vector and earlier rows allocated; they stay in
// live() until release_all_blocks.
template <class T, class RowsFn, class RowFn>
T **matrix_alloc(int32_t nrl, int32_t nrh, int32_t ncl, int32_t nch, RowsFn rows_fn, RowFn row_fn) {
  T **m = rows_fn(nrl, nrh);
  for (int32_t i = nrl; i <= nrh; ++i) m[i] = row_fn(ncl, nch);
  return m;
}

// Rows go first, since their handles are stored in the pointer vector freed last. The bounds must
// match those of the allocation.
template <class T, class RowFreeFn, class RowsFreeFn>
void matrix_free(T **m, int32_t nrl, int32_t nrh, int32_t ncl, int32_t nch, RowFreeFn row_free, RowsFreeFn rows_free) {
  if (!m) return;
  if (nrh >= nrl)
    for (int32_t i = nrl; i <= nrh; ++i) row_free(m[i], ncl, nch);
  rows_free(m, nrl, nrh);
}

}  // namespace

float **fmatrix(int32_t nrl, int32_t nrh, int32_t ncl, int32_t nch) {
  return matrix_alloc<float>(nrl, nrh, ncl, nch, fpvector, fvector);
}
uint8_t **bmatrix(int32_t nrl, int32_t nrh, int32_t ncl, int32_t nch) {
  return matrix_alloc<uint8_t>(nrl, nrh, ncl, nch, bpvector, bvector);
}
int16_t **smatrix(int32_t nrl, int32_t nrh, int32_t ncl, int32_t nch) {
  return matrix_alloc<int16_t>(nrl, nrh, ncl, nch, spvector, svector);
}
void free_fmatrix(float **m, int32_t nrl, int32_t nrh, int32_t ncl, int32_t nch) {
  matrix_free(m, nrl, nrh, ncl, nch, free_fvector, free_fpvector);
}
void free_bmatrix(uint8_t **m, int32_t nrl, int32_t nrh, int32_t ncl, int32_t nch) {
  matrix_free(m, nrl, nrh, ncl, nch, free_bvector, free_bpvector);
}
void free_smatrix(int16_t **m, int32_t nrl, int32_t nrh, int32_t ncl, int32_t nch) {
  matrix_free(m, nrl, nrh, ncl, nch, free_svector, free_spvector);
}

std::size_t live_blocks() { return live().size(); }

// Handles still held dangle afterwards, and passing one to a free function would free its block
// twice. Owners such as WallRows must therefore be destroyed first, as they are when find_lv_axis
// has returned or thrown.
void release_all_blocks() {
  for (void *p : live()) std::free(p);
  live().clear();
}

// Caps each request separately, not the running total.
void set_block_limit(std::size_t bytes) { block_limit = bytes; }

void set_block_countdown(long count) { block_countdown = count; }

// Lets storage kept outside live(), such as the vectors of vert_alloc and get_data, obey the same
// limit and countdown. Each call within the limit counts as one request, so ask once per
// allocation.
bool block_allowed(std::size_t bytes) { return bytes <= block_limit && !next_block_fails(); }

}  // namespace lvaxis
