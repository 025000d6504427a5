// The probe chain: the format classes are tried on a listed file, one after
// another from the one its name suggests, until one accepts it.  The study
// directory's classifier and the study tools open files through this one
// routine.
#pragma once

class CFDS;

// Tries at most the chain's length of formats on the file.  A format refuses
// by a non-zero probe or header result or by any exception; formats not
// linked into the program refuse every file.  On acceptance the record gets
// the study-type number and the new study as its owner (deleting the record
// deletes the study), and the study lists its own copy of the record; true.
// Otherwise the record's kind is the unknown type; false, and *readError
// (when given) is the errno of a read of the file that failed once it was
// open (an I/O error: a share's client that still lists and opens a file
// another computer moved away), else 0: a file no format can read because
// it cannot be read at all is told from one of no known format.
bool ProbeStudyFile(CFDS *file, bool acceptSMV, int *readError = nullptr);
