// The report viewer on any findings file, as its start command loads it: the
// pages built from what was read, and a walk through their choices (picked by
// the input's last bytes), stay within the model's tables and the
// navigation stack.
#include <tcl.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "viewer.h"

namespace {

// The text widget: the builder only sends it words.
constexpr const char *kWidget = "proc .tx {args} {}";

// Five defects of segment values, so every defect count a findings file gives has its block.
std::string SegmentFile()
{
    std::string text = "DOE^JANE\r\n 1\r\nfemale\r\n5\r\n";
    for (int d = 0; d < 5 * 2; ++d) {
        text += " 3\r\n";
        for (int j = 0; j < 32; ++j)
            text += "ald  " + std::to_string(0.1 * ((d + j) % 9)) + "\r\n";
    }
    return text;
}

struct Session {
    Tcl_Interp *interp = Tcl_CreateInterp();
    std::unique_ptr<reportview::Viewer> viewer;

    Session()
    {
        FUZZ_CHECK(Tcl_Eval(interp, kWidget) == TCL_OK);
        viewer = std::make_unique<reportview::Viewer>(interp);
        viewer->RegisterCommands();
        viewer->model().folder = fuzz::ScratchFolder();
        std::ifstream rules(TRANS_RULES_PATH, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(rules)), std::istreambuf_iterator<char>());
        FUZZ_CHECK(!text.empty());
        fuzz::WriteScratchFile("trans_rules", reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
        const std::string segments = SegmentFile();
        fuzz::WriteScratchFile("1234.dat", reinterpret_cast<const std::uint8_t *>(segments.data()), segments.size());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Session *session = new Session;  // one interpreter for the whole run
    reportview::Viewer &viewer = *session->viewer;
    fuzz::WriteScratchFile("1234.cfv", data, size);
    if (!viewer.Start("1234"))
        return 0;
    // Up to 16 clicks, each on the choice the next byte from the end names.
    for (std::size_t step = 0; step < 16 && step < size; ++step) {
        const auto &choices = viewer.pages().choices();
        if (choices.empty())
            break;
        const int number = choices[data[size - 1 - step] % choices.size()].number;
        viewer.pages().FollowChoice(number);
        FUZZ_CHECK(!viewer.pages().navigation().empty());
        FUZZ_CHECK(viewer.pages().navigation().size() <= reportview::kNavigationDepth);
    }
    return 0;
}
