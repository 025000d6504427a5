// dicomize SPEC OUTPUT: converts a spec file and its raw pixel files into one
// DICOM file.  Messages go to standard error; one closing line with the text
// of the exit code goes to standard output.
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <string>

#include "BrondiException.h"
#include "DicomizeStdy.h"
#include "PathUtils.h"
#include "SpecFile.h"
#include "TextUtils.h"

namespace {
// Starts at 4 and nothing changes it: the closing line is always written.
int g_Verbosity = 4;

void PrintUsage(const char *program)
{
    std::cerr << "You are running: " << program << std::endl
              << " Convert to DICOM.  Usage: " << std::endl
              << " dicomize" << " <spec file | Brondi saver>  <output file> " << std::endl;
}

const char *ClosingLine(int code)
{
    switch (code) {
    case 0: return "Normal exit.";
    case 1: return "Initialization error exit.";
    case 2: return "Command line parse error exit.";
    case 3: return "Input file read error.";
    case 4: return "Input file not valid.";
    case 5: return "Write error.";
    case 100: return "Invalid input study.";
    default: return "Unknown error code returned.";
    }
}

// The exception's own text: the library exception's first message, any other
// class-library exception's message ("Out of memory." for the memory one).
std::string ExceptionText(CException *e)
{
    if (auto *b = dynamic_cast<CBrondiException *>(e)) {
        const CStringArray &messages = b->GetMessageList();
        if (messages.GetSize() > 0)
            return messages[0].GetString();
        return b->GetMessageText().GetString();
    }
    char text[512] = {};
    if (e->GetErrorMessage(text, sizeof text))
        return text;
    return "Unknown exception";
}

// A buffer that cannot be had is a write error, not an invalid input.
constexpr int kWriteError = 5;
constexpr int kInvalidStudy = 100;

int ConvertSpecFile(const std::string &input, const std::string &output)
{
    CDicomizeStdy study;
    DicomHeaderFields header;
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> spec(std::fopen(input.c_str(), "r"), &std::fclose);
    if (!spec) {
        std::cerr << "Can't open the input file: " << input << std::endl;
        return 3;
    }
    int width = 0, height = 0, bits = 0, components = 0;
    CImageList images;
    // The images belong to this list until the study takes them.
    bool studyOwnsImages = false;
    struct ImageListGuard {
        CImageList &images;
        const bool &handedOver;
        ~ImageListGuard()
        {
            if (!handedOver)
                for (CImage *image : images)
                    delete image;
        }
    } guard{images, studyOwnsImages};
    // One handler for the whole conversion: the image classes and the writer
    // refuse invalid data by throwing, and nothing is in place of the output
    // until the writer renames a finished file there.
    try {
        int result = ParseSpecFile(spec.get(), header, width, height, bits, components, images);
        if (result != 0)
            return result;
        study.SetImageList(&images);
        studyOwnsImages = true;
        if (study.NewDCMFile(header, false, "", output, "SC") == 102) {
            // The writer leaves no partial file behind.
            std::cerr << study.m_WriteError << std::endl;
            return kWriteError;
        }
    } catch (CException *e) {
        std::cerr << ExceptionText(e) << std::endl;
        const bool memory = e->IsKindOf(RUNTIME_CLASS(CMemoryException));
        e->Delete();
        return memory ? kWriteError : kInvalidStudy;
    } catch (const std::bad_alloc &) {
        std::cerr << "Out of memory." << std::endl;
        return kWriteError;
    } catch (const std::exception &e) {
        std::cerr << e.what() << std::endl;
        return kInvalidStudy;
    }
    return 0;
}

int Run(int argc, char **argv)
{
    std::string input, output;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!arg.empty() && arg[0] == '-')
            continue;  // options are accepted and have no effect
        if (input.empty()) {
            input = arg;
        } else if (output.empty()) {
            output = arg;
        } else {
            std::cerr << "Too many filenames on command line" << std::endl;
            PrintUsage(argv[0]);
            return 2;
        }
    }
    if (input.empty() || output.empty()) {
        std::cerr << "Not all files were sepcified" << std::endl;
        PrintUsage(argv[0]);
        return 2;
    }
    std::string extension;
    SplitPath(input, nullptr, nullptr, &extension, nullptr);
    if (StrCmpNoCase(extension.c_str(), "qvm") == 0 || StrCmpNoCase(extension.c_str(), "qvt") == 0) {
        std::cerr << "Unknown or illegal operation" << std::endl;
        PrintUsage(argv[0]);
        return 101;
    }
    return ConvertSpecFile(input, output);
}
}  // namespace

int main(int argc, char **argv)
{
    int code = kWriteError;
    try {
        code = Run(argc, argv);
    } catch (const std::bad_alloc &) {
        std::cerr << "Out of memory." << std::endl;  // before the conversion could start
    }
    if (g_Verbosity > 2)
        std::cout << ClosingLine(code) << std::endl;
    return code;
}
