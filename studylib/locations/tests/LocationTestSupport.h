// Shared by the location tests: the first level of what a piece of work
// throws, test-format studies with chosen summaries, and what a transfer left.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/BrondiFailure.h"

// The first level's context (without its line), message and category.
struct Thrown {
    std::string context, message, category;
};

template <class Work>
Thrown ThrownBy(Work work)
{
    CBrondiException *e = Caught(work);
    if (!e)
        return {"no failure", "", ""};
    Thrown t{e->GetContextList()[0].GetString(), e->GetMessageList()[0].GetString(),
             e->GetCategoryList()[0].GetString()};
    e->Delete();
    t.context = t.context.substr(0, t.context.rfind("::"));
    return t;
}

// A test-format study "<base>.cth" with its companion "<base>.raw".
inline void WriteTestStudy(const std::filesystem::path &folder, const std::string &base, const std::string &name,
                           const std::string &id, const std::string &desc = "Stress",
                           const std::string &date = "20260301", int images = 60, int slots = 1)
{
    std::ofstream(folder / (base + ".cth")) << "CTH1\nname=" << name << "\nid=" << id << "\ndesc=" << desc
                                            << "\ndate=" << date << "\nwidth=64\nheight=32\nimages=" << images
                                            << "\nslots=" << slots << "\ndata=" << base << ".raw\n";
    std::ofstream(folder / (base + ".raw")) << "pixels of " << base;
}

// The names of what the folder holds itself, sorted.
inline std::vector<std::string> FilesIn(const std::filesystem::path &folder)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Regular files anywhere below the folder, relative names, sorted.
inline std::vector<std::string> FilesBelow(const std::filesystem::path &folder)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            names.push_back(std::filesystem::relative(e.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}
