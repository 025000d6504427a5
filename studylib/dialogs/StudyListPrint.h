// The printed list of a study folder: one text row per study under a
// centred title and a column header repeated on every page, in the largest
// Arial size (at most 200 device units) at which every column fits.
#pragma once

class CDC;
class CPtDirBase;

// Draws the document "Brondi - Study List" on a printer context.  Positions
// where the directory makes no study are left out of both the measuring and
// the printing.
void PrintStudyList(CDC *dc, CPtDirBase &dir);
