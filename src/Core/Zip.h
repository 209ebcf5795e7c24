// CZip: reads and writes ZIP archives (EPUB and HTMLZ books are such archives).
//
// Reading is tolerant: the entry list comes from the central directory, or from the local headers
// when the archive has none (and, on repair, when its directory is damaged). Every size and offset
// read from the archive is checked against the real file before it is used, inflated content is
// bounded, and names are confined to the working folder before anything is written.
// Writing makes plain ZIP archives (no ZIP64): at most 65,535 entries and 4 GiB.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Core/File.h"
#include "Core/ZipEntry.h"

namespace vexon {

class CLogger;

class CZip : public CFile {
 public:
  // Default limits of inflated content: one entry, and every entry of one archive together (each
  // load counts). Real books stay far below both; an archive past them is hostile.
  static constexpr uint32_t kDefaultMaxEntrySize = 256u << 20;
  static constexpr uint64_t kDefaultMaxTotalSize = uint64_t{1} << 30;

  CZip() = default;
  virtual ~CZip();
  CZip(const CZip&) = delete;
  CZip& operator=(const CZip&) = delete;

  void SetLogger(CLogger* logger) { m_pLogger = logger; }
  // Limit of one entry's inflated content; larger content fails to load (kErrZipGetFileContent).
  void SetMaxEntrySize(uint32_t bytes) { m_nMaxEntrySize = bytes; }
  // Limit of all content inflated from this archive until it is opened again.
  void SetMaxTotalSize(uint64_t bytes) { m_nMaxTotalSize = bytes; }

  // Opens the archive for reading and builds m_Entries. The file stays open for GetFileContent.
  // kErrFileOpen open, kErrZipMagic not an archive, kErrZipDirRecord / kErrZipEndDirRecord /
  // kErrFileRead / kErrFileSeek for a damaged central directory (kErrZipDirRecord also when two
  // entries share bytes of the file); when there is no end record the local headers are scanned.
  int32_t OpenArchive(const std::string& path);
  // True when the entry list came from the central directory as it stands: no size had to be taken
  // from the layout and no local header scan was needed.
  bool IsIntact() const { return m_bIntact; }
  // Closes the archive file and forgets the entries (a repaired copy made by FixEpubFile is deleted).
  void CloseArchive();

  // Loads one entry's content into its m_strData. 0 or kErrZipGetFileContent (also past a limit).
  int32_t GetFileContent(ZipEntry& entry);
  // The first entry whose name equals name ignoring ASCII case, loaded; kErrZipGetFileContent when
  // there is none or it cannot be loaded.
  int32_t GetFileBuffer(const std::string& name, std::string& content);
  // Sets the content of the entry of that name (ignoring case), or appends a new deflated entry.
  void SetFileBuffer(const std::string& name, const std::string& content);

  // Writes every entry with content into m_strWorkDir, inflating it piece by piece straight into its
  // file; the entries written stay listed (without their content). A name that would leave the folder
  // or that the file system cannot hold (too long, too deep, a file where a folder must be) is skipped
  // and logged, and so is a damaged entry. 0; kErrZipGetFileContent when an entry passes the entry
  // limit, the archive's budget or the inflation ratio of a deflate bomb; kErrMakeDirectory /
  // kErrFileOpen / kErrFileWrite when a folder or file cannot be made or written.
  int32_t UnCompress();

  // Writes an archive of the entries (a copy): folder entries are added, entries not yet loaded are
  // loaded from this archive. A load failure ends the list there when finishOnLoadError is set, else
  // fails. viaTemporary writes a temporary file beside outPath and renames it over outPath at the end.
  // Nothing is left behind on failure. kErrZipTooLarge when the archive would pass the ZIP limits.
  int32_t Compress(const std::string& outPath, std::vector<ZipEntry> entries, bool finishOnLoadError,
                   bool viaTemporary);

  // Repairs an EPUB archive that OpenArchive refused: the entry list is rebuilt from the local headers
  // when the central directory could not be used, a stored "mimetype" entry is put first, and the
  // repaired archive is opened. Without replaceInPlace the book itself is never changed: the repaired
  // copy goes into m_strWorkDir (or the system's temporary folder) and is read from there. With
  // replaceInPlace the book is replaced, through a temporary file beside it, only when every entry
  // could be recovered and loaded. kErrFixEpub when the archive cannot be repaired.
  int32_t FixEpubFile(const std::string& path, bool replaceInPlace = false);

  // Gives every folder used by the names an entry of its own, just before the first entry in it.
  static void AddDirectoryEntries(std::vector<ZipEntry>& entries);
  // Every '?' becomes '_'; leading "./" and "../" runs are removed.
  static void SanitizeEntryName(std::string& name);
  // Raw deflate (level 9). 0 (Z_OK) with *out set, or the zlib code.
  static int DeflateRaw(const std::string& in, std::string* out);
  // Raw inflate of a whole stream into at most limit bytes. 0 (Z_OK) with *out set; Z_DATA_ERROR for
  // a damaged or truncated stream, Z_BUF_ERROR when the content would pass the limit or, past 16 MiB,
  // grows more than 512 times faster than the input is read (a deflate bomb).
  static int InflateRaw(const char* in, size_t length, uint64_t limit, std::string* out);
  static uint32_t Crc32(const void* bytes, size_t length);

  std::vector<ZipEntry> m_Entries;
  std::string m_strWorkDir;  // ends with a separator
  int32_t m_nScanPos = 0;
  int32_t m_nFileSize = 0;

 protected:
  int32_t ScanLocalHeaders();
  int32_t ReadLocalEntry();
  int32_t SkipCentralRecord();
  // Finds where the data of a streamed entry ends (see the .cpp). On success *compSize and *size are
  // the entry's sizes and m_nScanPos the position of the next record.
  int32_t FindDataEnd(int64_t dataOffset, bool sizesUnknown, uint32_t* compSize, uint32_t* size);

  CLogger* m_pLogger = nullptr;

 private:
  int32_t ReadCentralDirectory(const std::string& endRecord);
  // Streams one entry's content to sink in pieces, reading the archive in pieces too. 0, the sink's
  // own code, or kErrZipGetFileContent for damaged data; *overLimit tells whether that was a limit
  // (the entry's, the archive's budget, or the ratio of a deflate bomb).
  int32_t ReadEntry(const ZipEntry& entry, const std::function<int32_t(const char*, size_t)>& sink,
                    bool* overLimit);
  // Reads exactly length bytes at offset when they lie inside the file.
  bool ReadRange(int64_t offset, int64_t length, std::string* out);

  uint32_t m_nMaxEntrySize = kDefaultMaxEntrySize;
  uint64_t m_nMaxTotalSize = kDefaultMaxTotalSize;
  uint64_t m_nInflatedTotal = 0;   // content given out since the archive was opened
  bool m_bListComplete = false;    // the entry list covers the whole archive
  bool m_bLocalsComplete = false;  // the header scan read every local entry
  bool m_bIntact = false;          // see IsIntact
  std::string m_strRepairedPath;   // a repaired copy owned by this object
};

}  // namespace vexon
