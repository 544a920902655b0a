// The message queue functions: posting, peeking, waiting for and dispatching messages.
#pragma once

namespace qelt::host {

// PostMessageA ... DispatchMessageA, in their place in init_user32.
void def_message_functions();

}  // namespace qelt::host
