#pragma once
// Start-up timestamps on standard error ("startup: <ms> <step>"), counted from the moment the
// process was started; silent unless switched on (TESSALINE_STARTUP_TRACE).

#include <cstdint>
#include <string_view>

namespace tl::desktop::trace {

void enable(bool on);
bool enabled();

// Milliseconds since the process started.
int64_t since_start_ms();

// The process's start as milliseconds since the Unix epoch.
double process_start_epoch_ms();

// Writes one line when enabled: "startup: <ms> <step>".
void mark(std::string_view step);
// The same for an instant given as milliseconds since the Unix epoch (e.g. from the page).
void mark_at_epoch(std::string_view step, double epoch_ms);

}  // namespace tl::desktop::trace
