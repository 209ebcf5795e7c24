// A stand-in engine library for the window tests where libVexon.so is not built: answers
// getMetaInfo from the file name alone ("...drm..." is locked, ".doc" unsupported, "bad" damaged).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" __attribute__((visibility("default"))) int32_t getMetaInfo(const char* book,
                                                                      const char* temp,
                                                                      const char* cover, char* out) {
  (void)temp;
  (void)cover;
  std::string name = book ? book : "";
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  if (name.find(".doc") != std::string::npos) return 0x01000000;
  if (name.find("bad") != std::string::npos) return 0x01000004;
  std::snprintf(out, 65536, "{\"title\":\"Fake %s\"}", name.c_str());
  if (name.find("drm") != std::string::npos) return 0x00010002;
  return 0;
}
