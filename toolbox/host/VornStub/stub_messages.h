// Messages received by stub windows, kept until the application decodes
// them.  A stub event carries a token that names one stored message, so a
// message that arrives before the previous one was read waits its turn.
#pragma once

#include <cstdint>

namespace vornstub {

struct StubMessage {
  int32_t message;
  int32_t wParam;
  int32_t lParam;
};

// Stores a message and returns its token (positive, never reused until the
// counter wraps).  When the application stops reading, the oldest stored
// messages are dropped beyond a fixed bound.
int32_t store_message(const StubMessage &m);
// Hands out and forgets the message of a token this module issued.
bool take_message(int32_t token, StubMessage &out);

}  // namespace vornstub
