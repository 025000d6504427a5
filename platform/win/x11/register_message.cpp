// Registered window messages: one number per name for the life of the
// process, in the range Windows gives them (0xC000 to 0xFFFF).
#include <map>
#include <mutex>
#include <string>

#include "win_messages.h"

namespace win {

uint32_t RegisterWindowMessage(const char *name)
{
    if (!name || !*name)
        return 0;
    static std::mutex lock;
    static std::map<std::string, uint32_t> numbers;
    std::lock_guard<std::mutex> guard(lock);
    auto found = numbers.find(name);
    if (found != numbers.end())
        return found->second;
    const uint32_t number = 0xC000u + static_cast<uint32_t>(numbers.size());
    if (number > 0xFFFFu)
        return 0;
    numbers.emplace(name, number);
    return number;
}

}  // namespace win
