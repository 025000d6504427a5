// The axis module's own numerical library: index-range vectors and matrices,
// run-time error reporting, the symmetric eigen-solver and small helpers.
//
// An index-range vector over nl..nh is one zero-filled block that spans the
// indices min(nl, 0)..max(nh, 0); the handle points at the block's element 0,
// so h[i] stays inside the block for every i of the range and for 0.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace lvaxis {

// Thrown by nr_error: abandons the exported call, which returns -1.
class NumericalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reports a run-time error on standard error and abandons the call.
[[noreturn]] void nr_error(const char *message);

float *fvector(int32_t nl, int32_t nh);
uint8_t *bvector(int32_t nl, int32_t nh);
int16_t *svector(int32_t nl, int32_t nh);
float **fpvector(int32_t nl, int32_t nh);
uint8_t **bpvector(int32_t nl, int32_t nh);
int16_t **spvector(int32_t nl, int32_t nh);

void free_fvector(float *v, int32_t nl, int32_t nh);
void free_bvector(uint8_t *v, int32_t nl, int32_t nh);
void free_svector(int16_t *v, int32_t nl, int32_t nh);
void free_fpvector(float **v, int32_t nl, int32_t nh);
void free_bpvector(uint8_t **v, int32_t nl, int32_t nh);
void free_spvector(int16_t **v, int32_t nl, int32_t nh);

float **fmatrix(int32_t nrl, int32_t nrh, int32_t ncl, int32_t nch);
uint8_t **bmatrix(int32_t nrl, int32_t nrh, int32_t ncl, int32_t nch);
int16_t **smatrix(int32_t nrl, int32_t nrh, int32_t ncl, int32_t nch);
void free_fmatrix(float **m, int32_t nrl, int32_t nrh, int32_t ncl, int32_t nch);
void free_bmatrix(uint8_t **m, int32_t nrl, int32_t nrh, int32_t ncl, int32_t nch);
void free_smatrix(int16_t **m, int32_t nrl, int32_t nrh, int32_t ncl, int32_t nch);

// Householder reduction of the symmetric a[1..n][1..n] to tridiagonal form:
// d the diagonal, e[2..n] the sub-diagonal, a the accumulated transformation.
void tridiag_reduce(float **a, int n, float *d, float *e);
// QL with implicit shifts on the tridiagonal (d, e): d the eigenvalues,
// column k of z the eigenvector of d[k].
void tqli(float *d, float *e, int n, float **z);

// Smallest integer not below x (saturated to the 32-bit range, NaN gives 0).
int32_t iceil(double x);

// Blocks of the index-range allocators that are still live.  The exported
// routines release what an abandoned call left behind.
std::size_t live_blocks();
void release_all_blocks();

// Largest single block the allocators will hand out (tests use it to make
// allocations fail); SIZE_MAX by default.
void set_block_limit(std::size_t bytes);
// Makes the allocation after `count` more succeed fail (tests); -1 turns it off.
void set_block_countdown(long count);
// True when a block of that many bytes may be allocated.
bool block_allowed(std::size_t bytes);

}  // namespace lvaxis
