// The run-time class records of the format classes, creatable by name.
#include "ADACStdy.h"
#include "PtStdyAVI.h"
#include "DicomStdy.h"
#include "GEStdy.h"
#include "GIFStdy.h"
#include "ICONStdy.h"
#include "IfileStdy.h"
#include "JPEGStdy.h"
#include "PickerStdy.h"
#include "PictStdy.h"
#include "SMVStdy.h"
#include "BrondiTransferStudy.h"
#include "TiffStdy.h"
#include "ToshibaStdy.h"

// Gives each listed format class its MFC run-time record, through which CreateObject and CArchive
// can make an object of it. The macro relies on DECLARE_SERIAL in the class and on a default
// constructor. The 100 is the schema number stored in archives; reading checks it against this
// one.
IMPLEMENT_SERIAL(CADACStdy, CPtStdy, 100)
IMPLEMENT_SERIAL(CPtStdyAVI, CPtStdy, 100)
IMPLEMENT_SERIAL(CGEStdy, CPtStdy, 100)
IMPLEMENT_SERIAL(CGIFStdy, CPtStdy, 100)
IMPLEMENT_SERIAL(CICONStdy, CPtStdy, 100)
IMPLEMENT_SERIAL(CIfileStdy, CPtStdy, 100)
IMPLEMENT_SERIAL(CJPEGStdy, CPtStdy, 100)
IMPLEMENT_SERIAL(CPickerStdy, CPtStdy, 100)
IMPLEMENT_SERIAL(CPictStdy, CPtStdy, 100)
IMPLEMENT_SERIAL(CSMVStdy, CPtStdy, 100)
IMPLEMENT_SERIAL(CBrondiTransferStudy, CPtStdy, 100)
IMPLEMENT_SERIAL(CTiffStdy, CPtStdy, 100)
IMPLEMENT_SERIAL(CToshibaStdy, CPtStdy, 100)
