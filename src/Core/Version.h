// Version texts of the engine, used in log heads and producer values.
#pragma once

namespace vexon {
inline constexpr const char* kVersion = "0.9.11";
inline constexpr const char* kBuildNo = "728";
}  // namespace vexon
