// The class-library layer in one include.
#pragma once

#include "Array.h"
#include "CString.h"
#include "Exceptions.h"
#include "File.h"
#include "Geometry.h"
#include "Object.h"
#include "SystemErrorText.h"
#include "Time.h"
#include "WinApp.h"
#include "afx_types.h"
