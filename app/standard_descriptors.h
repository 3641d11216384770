// The standard descriptors 0, 1 and 2, made sure of before the program opens
// anything. A desktop launcher or a service may start the panel with some of
// them closed; the next descriptors the program opens would then take their
// numbers, and its diagnostic lines on standard error would go into them (the
// signal pipe, which reads them as a request to close; the X connection, where
// they corrupt the protocol and hang the window).
#pragma once

namespace hv::app {

// Opens /dev/null (read-only as 0, write-only as 1 and 2) on each standard
// descriptor that is closed; where /dev/null can't be opened, the root folder
// read-only, on which every write fails harmlessly. Call first thing in main.
// False when a descriptor could not be filled at all.
bool OpenStandardDescriptors();

}  // namespace hv::app
