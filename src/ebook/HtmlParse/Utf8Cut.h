// Safe cut points in UTF-8 text, for cutting text records and KF8 chunks.
#pragma once

namespace vexon {

// Number of bytes of the last character that lie beyond data[0..n) (0 when the buffer ends with a
// complete character); bytes are examined from n-1 down to index 1.
int Utf8OverlapLength(const unsigned char* data, int n);

// Length at which data[0..n) may be cut without splitting a character: after an ASCII byte, or just
// before the lead byte of the last character. n of 1 gives 1, n of 0 gives 0.
int Utf8SafeCut(const unsigned char* data, int n);

}  // namespace vexon
