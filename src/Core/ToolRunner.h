// Console progress lines, the cover page writer and the runner for outside programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexon {

// Writes the text and a line end to standard output (and flushes).
void PrintLine(const char* text);
inline void PrintLine(const std::string& text) { PrintLine(text.c_str()); }

// Writes a one-line XHTML page that shows only the image (its reference is XML-escaped).
int32_t WriteCoverPage(const std::string& path, const std::string& imageRef);

// The program path of an outside tool in folder.
std::u16string MakeToolPath(const std::string& folder, const std::string& tool);

// Runs the tool from folder with the arguments: every option, then first and second (each left out
// when empty). The arguments reach the program unchanged (no shell); its standard streams go to
// /dev/null. Waits without a time-out and returns the exit status, or -1 when it could not be started
// or did not end normally.
int RunTool(const std::string& folder, const std::string& tool, const std::string& first,
            const std::string& second, const std::vector<std::string>& options);
// RunTool with a time limit in seconds: a tool still running then is stopped (with the programs it
// started), *timedOut is set and the result is -1.
int RunToolWithin(const std::string& folder, const std::string& tool, const std::string& first,
                  const std::string& second, const std::vector<std::string>& options, int seconds,
                  bool* timedOut);
// RunToolWithin whose standard error is kept: *errors receives its last maxErrorBytes bytes (through a
// new file made in errorFolder and removed again; nothing is kept when it cannot be made).
int RunToolWithin(const std::string& folder, const std::string& tool, const std::string& first,
                  const std::string& second, const std::vector<std::string>& options, int seconds,
                  bool* timedOut, const std::string& errorFolder, size_t maxErrorBytes, std::string* errors);

}  // namespace vexon
