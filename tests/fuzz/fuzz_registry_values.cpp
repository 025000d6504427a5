// The registry layer's values file on any bytes: a value it finds is handed
// out whole into a buffer of exactly its size and refused (size given) into a
// smaller one, and set again it reads back the same.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Registry.h"
#include "fuzz_input.h"

namespace {

const char *const kNames[] = {"", "Path", "a", "Zip Program", "Version"};

void CheckValue(win::HKEY key, const char *name)
{
    using namespace win;
    DWORD type = 0, size = 0;
    if (RegQueryValueEx(key, name, &type, nullptr, &size) != ERROR_SUCCESS)
        return;
    std::vector<BYTE> exact(size);
    DWORD room = size;
    FUZZ_CHECK(RegQueryValueEx(key, name, &type, exact.data(), &room) == ERROR_SUCCESS);
    FUZZ_CHECK(room == size);
    if (type == REG_SZ)
        FUZZ_CHECK(size >= 1 && exact.back() == 0);
    if (size > 1) {  // (no room at all is a null buffer: the size question)
        std::vector<BYTE> small(size - 1);
        room = size - 1;
        FUZZ_CHECK(RegQueryValueEx(key, name, &type, small.data(), &room) == ERROR_MORE_DATA);
        FUZZ_CHECK(room == size);
    }
    FUZZ_CHECK(RegSetValueEx(key, name, type, exact.data(), size) == ERROR_SUCCESS);
    std::vector<BYTE> again(size);
    DWORD againType = 0;
    room = size;
    FUZZ_CHECK(RegQueryValueEx(key, name, &againType, again.data(), &room) == ERROR_SUCCESS);
    FUZZ_CHECK(againType == type && room == size && again == exact);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::ScratchFolder();  // sets the settings root first
    std::filesystem::create_directories(win::SettingsRoot() + "/HKCU/Software/Fuzz");
    fuzz::WriteScratchFile("settings/HKCU/Software/Fuzz/.values", data, size);
    win::HKEY key = nullptr;
    FUZZ_CHECK(win::RegOpenKeyEx(win::HKEY_CURRENT_USER, "Software\\Fuzz", 0, win::KEY_ALL_ACCESS, &key) ==
               win::ERROR_SUCCESS);
    win::ScopedKey closer{key};
    for (const char *name : kNames)
        CheckValue(key, name);
    return 0;
}
