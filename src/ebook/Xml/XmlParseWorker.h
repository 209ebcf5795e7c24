// The XML parser worker: TinyXML parses text from books in a helper process, never in the converter's.
//
// One worker serves the process at a time, started on the first parse. It parses one document at a
// time (on a large-stack thread) and hands the tree back in the form of XmlTreeCodec, with the
// library's error number; the tree is then rebuilt here through the library's node calls. When the
// worker dies, breaks the protocol or exceeds the time limit, that document is lost (no tree), the
// event is logged with the document's name, and the next parse starts a fresh worker. Every job
// (conversion, metadata read or write) ends the worker when it is done, on the thread that started it
// (see platform::ChildWorker): the engine library's callers read metadata from threads of their own.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

class TiXmlDocument;

namespace vexon {

class CLogger;

class CXmlParseWorker {
 public:
  // How long one document may take before its worker is stopped.
  static constexpr int kDefaultTimeLimitMs = 60000;

  // Parses text (up to its first NUL byte) into doc (which must be empty), read as UTF-8 or, with
  // legacyEncoding, byte by byte. True when the parser ran: doc then holds its tree (as far as it got)
  // and its error. False when the document was lost (logged with name); doc is then empty. Trees
  // nested deeper than maxDepth elements are lost too.
  static bool Parse(const std::string& text, bool legacyEncoding, int maxDepth, TiXmlDocument* doc,
                    const std::string& name, CLogger* logger);
  // The same, taking the text over: the request is made in its room (when it has kRequestExtraBytes
  // to spare beyond its size, without a copy) and let go once the worker holds it, before the answer.
  static bool Parse(std::string&& text, bool legacyEncoding, int maxDepth, TiXmlDocument* doc,
                    const std::string& name, CLogger* logger);
  // Bytes a request needs beyond its text (the flag byte in front, the padding after it).
  static constexpr size_t kRequestExtraBytes = 16;
  // Starts the worker now unless it runs, so that it gets ready while the conversion reads its book.
  static void Start();
  // The worker's handling of one request, run in this process, and the reading of its answer into doc
  // as Parse reads it (false: the answer did not read back or nests deeper than maxDepth). The request
  // is the worker's: a flag byte (bit 0 byte-by-byte reading, bit 1 white space condensed), then the
  // text. Like the worker, it sets the library's white-space mode from the request, so it runs beside
  // no other parse. For fuzz targets, which then count the worker's code in their coverage and see its
  // faults as their own.
  static bool ParseHere(const std::string& request, int maxDepth, TiXmlDocument* doc);
  // Ends the worker; the next Parse starts a new one.
  static void Stop();

  // For tests: the time limit (0 restores the default), and a function called as each document starts
  // on its way to the worker (before the worker can have answered), with the worker's process id and
  // the number of documents sent since the hook was set (the first is 1); null removes it.
  static void SetTimeLimitMs(int ms);
  static void SetOnSend(std::function<void(pid_t worker, int count)> fn);
};

}  // namespace vexon
