#pragma once
// Turns a handler's Response into the message Beast's serializer writes
// (internal to src/http): header text never carries a line break, the
// length is always declared, and HEAD and bodyless statuses carry no body.

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/message.h"

namespace trelvo::http::detail {

using Answer = boost::beast::http::response<boost::beast::http::string_body>;

// keepAlive comes in as the request asked and goes out false when the
// handler asked to close ("Connection: close").
void buildAnswer(Response&& res, unsigned version, bool head, bool& keepAlive, Answer& out);

// The plain-text answer to a request that could not be read; the
// connection closes after it.
void buildRefusal(int status, Answer& out);

}  // namespace trelvo::http::detail
