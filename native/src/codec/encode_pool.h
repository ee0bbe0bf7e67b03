// A few threads that encode images off the thread that drew them.
#pragma once

#include <functional>

namespace qv::codec {

// Sets how many encoder threads there are (at least 1); applies when called
// before the first encode_later, else is ignored. By default 2.
void set_encoder_threads(unsigned n);

// Starts the encoder threads now, if they are not running yet, so that the
// first encode_later does not wait for a thread to start.
void start_encoders();

// Runs job on an encoder thread, in the order given. When twice as many jobs
// as threads already wait, the caller waits for room first, so the images
// held for encoding stay few. The job must not throw.
void encode_later(std::function<void()> job);

}  // namespace qv::codec
