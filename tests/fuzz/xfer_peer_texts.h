// What the HTTP transfer service's test peer (tests/peers/xfer_peer.py)
// sends, for the fuzz programs of the transfer kind.
#pragma once

namespace fuzz {

// The capability description: three levels over six fields.
inline constexpr char kXferCapabilities[] =
    "soc\n3\ny\n6\n1 y\nPID\n12 y y\nstring\n2 y\nName\n24 y n\nstring\n3 n\nStudyUID\n40 y y\nstring\n"
    "4 y\nDate\n10 y n\nstring\n5 n\nDesc\n30 y n\nstring\n6 n\nImages\n6 y n\ninteger\n"
    "1 2\nSearch\ny\nN\n1 y\n2 y\n2 2\nPatient\nn\nM\n1 y\n2 y\n3 5\nStudy\nn\nY\n1 y\n3 y\n4 y\n5 y\n6 y\neoc\n";

}  // namespace fuzz
