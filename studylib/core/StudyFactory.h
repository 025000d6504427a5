// Which class makes a study of each study-type number.  The classes are found
// by name among the dynamically creatable classes, so a format class is
// available once its library is linked in whole; the format library may also
// name another class for a number.
#pragma once

class CPtStdy;

// The class name for a study-type number, or null when no class is defined
// for it (numbers that are not used, and "ge5x").
const char *StudyClassName(int studyType);
// Names the class for a study-type number; returns the name it had.  The
// text must outlive its use (a literal).
const char *SetStudyClassName(int studyType, const char *className);
// A new, empty study of the class for the number; null when no class is
// defined for it.  A defined class that is not linked in is an error.
CPtStdy *MakeStudyOfType(int studyType);
