// Copying the bytes of one open file into another, and finishing the copy:
// the pieces every file copy of the library shares.
#pragma once

#include <sys/stat.h>

// Copies every byte from in to out (both open descriptors), retrying calls
// that a signal interrupted.  0, or the errno of the failure (ENOSPC for a
// write that took nothing).
int CopyDescriptorBytes(int in, int out);

// Gives out the access and modification times of source and flushes it to
// disk.  0, or the errno of the flush.
int FinishCopiedFile(int out, const struct stat &source);
