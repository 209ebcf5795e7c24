/*
 * Runs one console command: it picks the engine call from the command letter and the number of
 * arguments, then prints the outcome. Metadata options are collected in a MetaItems map that goes
 * to the engine as it is, while conversion options fill two maps that are turned into JSON text
 * first. The result code starts as an error and stays so unless a command runs. ExitStatusOf is a
 * separate step that narrows that code to a process exit status.
 */
#include "engine/CommandLine.h"

#include <cctype>
#include <strings.h>

#include "Core/FileUtil.h"
#include "Core/ResultCode.h"
#include "Core/ToolRunner.h"
#include "engine/EngineEntry.h"

namespace vexon {

namespace {

bool EqualsIgnoringCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Takes the name without its dash. A null return makes ParseMetadataOptions step over the
// argument; other returns are string literals, so they need no owner.
const char* MetadataKey(const std::string& name) {
  if (name.size() == 1) {
    switch (name[0]) {
      case 't': return "title";
      case 'a': return "creator";
      case 'p': return "publisher";
      case 'l': return "language";
      case 'd': return "date_publication";
      default: return nullptr;
    }
  }
  if (EqualsIgnoringCase(name, "isbn")) return "identifier_ISBN";
  if (EqualsIgnoringCase(name, "asin")) return "identifier_ASIN";
  if (EqualsIgnoringCase(name, "desc")) return "description";
  if (EqualsIgnoringCase(name, "cover")) return "coverimage";
  return nullptr;
}

void PrintUsage() {
  const std::string stars(69, '*');
  PrintLine(stars);
  PrintLine(" Zantor Vexon");
  PrintLine(" Version          : 0.9.11.728");
  PrintLine(stars);
  PrintLine(
      "Format:\r\n"
      "    VexonCmd g <InputFile> <TempDirectory> <MetaDataFile> <CoverImageFile>\r\n"
      "    VexonCmd s <InputFile> <TempDirectory> <MetaDataFile>\r\n"
      "    VexonCmd s <InputFile> <TempDirectory> [-t <title>] [-a <author>] [-p <publisher>] "
      "[-l <language>] [-d <publishdate>] [-isbn <ISBN>] [-asin <ASIN>] [-desc <description>] "
      "[-cover <cover file name>]\r\n"
      "    VexonCmd c <InputFile> <OutputFile> <TempDirectory> [-l <language>] [-v] [-s [size(kb)]]"
      "\r\n");
}

}  // namespace

// Repeated options add up in order, so -a X -a Y gives two creators. With -t -a Bob, the title
// becomes "-a" and Bob is then skipped as a stray argument.
MetaItems ParseMetadataOptions(const std::vector<std::string>& args, size_t first) {
  MetaItems items;
  size_t i = first;
  while (i < args.size()) {
    const std::string& arg = args[i];
    const char* key = arg.size() > 1 && arg[0] == '-' ? MetadataKey(arg.substr(1)) : nullptr;
    if (!key) {  // not an option, a lone "-", or an unknown name
      ++i;
      continue;
    }
    if (i + 1 >= args.size()) break;  // a last option gets no value
    const std::string& value = args[i + 1];
    // An empty value is consumed but leaves no entry, so -t "" is the same as giving no title.
    if (!value.empty()) items[key].push_back(value);
    i += 2;
  }
  return items;
}

// Both maps must be non-null, as matched options are written straight through the pointers. For
// example, -s 300 -v stores "300" for the size and "1" for the vertical mode.
void ParseConvertOptions(const std::vector<std::string>& args, size_t first, MetaItems* inParams,
                         MetaItems* outParams) {
  size_t i = first;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.empty() || arg[0] != '-') {
      ++i;
      continue;
    }
    // An argument starting with a dash is left to be read as the next option, so a value such as
    // -5 cannot be passed here.
    const bool hasValue = i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-';
    const std::string value = hasValue ? args[i + 1] : std::string();
    const std::string name = arg.substr(1);
    MetaItems* map = nullptr;
    const char* key = nullptr;
    bool takesValue = true;
    if (EqualsIgnoringCase(name, "l")) {
      map = outParams, key = "outparam_epubsetlanguage";
    } else if (EqualsIgnoringCase(name, "pdf2html")) {
      map = inParams, key = "inparam_pdf2html";
    } else if (EqualsIgnoringCase(name, "wk")) {
      map = outParams, key = "outparam_wkhtmltopdf";
    } else if (EqualsIgnoringCase(name, "u")) {
      map = outParams, key = "outparam_epubuncompress", takesValue = false;
    } else if (EqualsIgnoringCase(name, "v")) {
      map = outParams, key = "outparam_bookverticalmode", takesValue = false;
    } else if (EqualsIgnoringCase(name, "s")) {
      map = outParams, key = "outparam_epubsethtmlsize";
      // Without a size, -s falls back to being a flag and stores "1".
      if (!hasValue) takesValue = false;
    }
    if (!map) {  // unknown: consumes only itself
      ++i;
      continue;
    }
    if (!takesValue) {
      (*map)[key].push_back("1");
      ++i;
    } else if (hasValue) {
      (*map)[key].push_back(value);
      i += 2;
    } else {
      ++i;  // needs a value and has none
    }
  }
}

int32_t RunCommandLine(const std::vector<std::string>& args, const std::string& programFolder,
                       bool haveProgramPath) {
  // This is the result when no branch below matches. A missing program path does not stop a
  // command from running; it only replaces the usage text with an error message when nothing ran.
  int32_t result = haveProgramPath ? kErrCommandLineParam : kErrGetDirectory;
  const size_t argc = args.size();
  // A missing or longer command word becomes NUL and matches nothing. The cast to unsigned char is
  // needed because tolower is undefined for negative char values.
  const char letter =
      argc > 1 && args[1].size() == 1 ? static_cast<char>(std::tolower(static_cast<unsigned char>(args[1][0])))
                                      : '\0';
  // The count includes the program name and the letter, so four operands make 6.
  if (letter == 'g' && argc == 6) {
    std::string json;
    // Empty json leaves the metadata file alone. A failed write changes the result only if it was
    // not a failure already, so the engine's own error is kept.
    result = getMetaInfoOrg(args[2].c_str(), args[3].c_str(), args[5].c_str(), json);
    // The metadata file is replaced only by the whole text; a job that read the book but could not
    // write it fails.
    if (!json.empty() && ReplaceFileContent(args[4], json) != kResultOk && IsNonFailure(result))
      result = kErrFileWrite;
  } else if (letter == 's' && argc == 5) {
    std::string text = ReadWholeFile(args[4]);
    // Empty text skips the engine call and keeps the starting result, which normally prints the
    // usage.
    if (!text.empty()) {
      // A UTF-8 byte order mark is dropped, so the engine gets the text from its first real
      // character.
      if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
      result = setMetaInfoOrg(args[2].c_str(), args[3].c_str(), text.c_str(), nullptr);
    }
  } else if (letter == 's' && argc >= 6) {
    // Options start at index 4, after the program name, the letter, the input file and the
    // temporary folder.
    const MetaItems items = ParseMetadataOptions(args, 4);
    result = setMetaInfoOrg(args[2].c_str(), args[3].c_str(), nullptr, &items);
  } else if (letter == 'c' && argc >= 5) {
    MetaItems inItems, outItems;
    ParseConvertOptions(args, 5, &inItems, &outItems);
    CMetaData inMeta, outMeta;
    inMeta.InitFromMap(inItems);
    outMeta.InitFromMap(outItems);
    const std::string inText = inMeta.ToJson();
    const std::string outText = outMeta.ToJson();
    result = convertOrg(programFolder.c_str(), args[2].c_str(), args[3].c_str(), args[4].c_str(),
                        inText.c_str(), outText.c_str());
  }

  // A wrong command line prints the usage alone, without the closing "return" line.
  if (result == kErrCommandLineParam) {
    PrintUsage();
    return result;
  }
  // Codes other than kResultOk print their message, notices included.
  PrintLine(result != kResultOk ? GetErrorMessage(result) : std::string("succeed"));
  PrintLine("return " + std::to_string(result));
  return result;
}

int ExitStatusOf(int32_t result) {
  if (result == kResultOk) return 0;
  if (result == kErrCommandLineParam) return 64;
  // Taken as unsigned so that the mask works on the plain bit pattern. Codes 0x00010000 to
  // 0x0001FFFF give 2, and they are tested before IsNonFailure so that a code fitting both still
  // gives 2.
  const uint32_t code = static_cast<uint32_t>(result);
  if ((code & 0xFFFF0000u) == 0x00010000u) return 2;
  if (IsNonFailure(result)) return 3;
  return 1;
}

}  // namespace vexon
