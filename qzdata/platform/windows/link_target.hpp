#pragma once

#include <cstddef>

// The target of a Windows link as the portable resolver takes a link's
// target, from the reparse data that the system gives for the link: one
// hop, as the link itself names it.

namespace qz::windows {

// The reparse tags of the two links a name may stand for: a symbolic link,
// and a junction (a mount point), which always names a whole path.
inline constexpr unsigned long SYMBOLIC_LINK_TAG = 0xA000000Cul;
inline constexpr unsigned long JUNCTION_TAG = 0xA0000003ul;

// `data` is the `size` bytes that FSCTL_GET_REPARSE_POINT gave for the link
// whose whole path is `link_path`. The target goes into `target` (room for
// `capacity` code units, the ending zero included):
//   - a whole path with its drive or its server, with '/' for every
//     separator: "\??\C:\data\BOOTH.QZ" is "C:/data/BOOTH.QZ", and
//     "\??\UNC\server\share\BOOTH.QZ" is "//server/share/BOOTH.QZ";
//   - a whole path of another form ("\??\Volume{...}\BOOTH.QZ") in the form
//     the system takes as it stands, "\\?\Volume{...}\BOOTH.QZ";
//   - a relative target as the link names it, with '/' for every separator;
//     one that begins at the root of its drive begins with the root of the
//     link's own path ("\data\BOOTH.QZ" in a link on D: is "D:/data/BOOTH.QZ").
// Empty where the data is of another kind of reparse point, names no path,
// or does not fit.
void link_target(const unsigned char* data, std::size_t size, const wchar_t* link_path,
                 wchar_t* target, std::size_t capacity);

} // namespace qz::windows
