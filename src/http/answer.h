#pragma once
// Turns a handler's Response into the bytes of its answer (internal to
// src/http): header text never carries a line break, the length is always
// declared, and HEAD and bodyless statuses carry no body. The head is
// written as text straight away, so an answer costs one buffer for its
// head and none for its body, which is moved in.

#include <string>

#include "http/message.h"

namespace trelvo::http::detail {

struct Answer {
  std::string head;  // status line and fields, up to the empty line
  std::string body;
};

// keepAlive comes in as the request asked and goes out false when the
// handler asked to close ("Connection: close"). The body's text moves to
// `out` by a swap: `res` gets the buffer of the answer before, for reuse.
void buildAnswer(Response& res, unsigned version, bool head, bool& keepAlive, Answer& out);

// The plain-text answer to a request that could not be read; the
// connection closes after it.
void buildRefusal(int status, Answer& out);

}  // namespace trelvo::http::detail
