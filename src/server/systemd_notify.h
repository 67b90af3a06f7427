#pragma once
// Tells the service manager how the server is doing (sd_notify protocol):
// one datagram to the unix socket named by NOTIFY_SOCKET, holding lines
// such as "READY=1" or "STOPPING=1". A name starting with '@' is in the
// abstract namespace. Without NOTIFY_SOCKET (started by hand, or by a unit
// that is not Type=notify) nothing is sent.

#include <string_view>

namespace trelvo::server {

// Sends `state` to the socket `socketName` names. Returns false when the
// name is empty or unusable, or the datagram could not be sent.
bool notifyServiceManager(std::string_view socketName, std::string_view state);

// The same to the socket of the environment variable NOTIFY_SOCKET; false
// (and nothing sent) when it is unset.
bool notifyServiceManager(std::string_view state);

}  // namespace trelvo::server
