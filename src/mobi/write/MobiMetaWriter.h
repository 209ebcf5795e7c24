// Rewrites the metadata of a MOBI-family book (KF7, KF8 or joined KF7+KF8) in place: record 0 of
// each part gets a new EXTH block, and a cover and thumbnail image replace the old ones or, for a
// book without a cover, are added before its FLIS and FCIS records.
// The new book is always written to a temporary file beside the input, flushed and renamed over
// it, so the input is either the old book or the whole new one.
#pragma once

#include <cstdint>
#include <string>

#include "Core/Ebook.h"

namespace vexon {

class CEbookMobiFrame;
class CMetaData;
class CMobiHeader;

// Helpers over the record layout of one part (record numbers are absolute unless said otherwise).
namespace mobimeta {

// The last record of the part's indexes (NCX, KF8 fragment, skeleton and guide, dictionary indexes),
// counting each index's entry and CNCX records; 0 when the part has none.
int LastIndexRecord(CMobiHeader& part);

// True when the resource number names a record of the part that may be replaced as an image: after
// the text and index records, inside the part, and no record of another kind (FLIS, FONT, INDX, ...).
bool IsOwnResource(CMobiHeader& part, int nResource);

// The place for a new cover: the smaller of the FCIS and FLIS record numbers, relative to the part.
// It must lie after the last text and index record and inside the part, and no resource may follow
// it in the part. 0 or kErrMobiRecordLayout.
int32_t InsertionPoint(CMobiHeader& part, int& nRelative);

// Every record-number field of the MOBI header (at bytes 16 + offset of record 0, read only where
// offset + 4 lies inside the header length) that is at or past nRelative moves on by two.
void ShiftRecordFields(std::string& record0, uint32_t nHeaderLength, bool bKF8, uint32_t nRelative);

}  // namespace mobimeta

class CMobiMetaWriter {
 public:
  explicit CMobiMetaWriter(CEbookMobiFrame& frame) : m_Frame(frame) {}

  // Applies params.m_pNewMeta (and the image files its "coverimage" and "thumbimage" items name) to
  // the book. 0 or a code; after a failure the book is unchanged.
  int32_t SetMetaData(const std::string& bookPath, const SetMetaParams& params);

  // Sets the nine metadata items present in newMeta (UTF-8; converted to windows-1252 for a
  // windows-1252 part) and the producer items in the part's book model.
  static void ApplyMetadata(CMobiHeader& part, const CMetaData& newMeta);

  // Decides the cover and thumbnail records to replace (absolute, -1 none) or, for a part without
  // a cover, the place where a new cover and thumbnail are inserted (nInsertAt, relative, -1
  // none), then builds the new record 0. 0 or a code.
  int32_t PrepareRecord0Rewrite(CMobiHeader& part, bool bCoverFile, bool bThumbFile, int& nCoverRecord,
                                int& nThumbRecord, int& nInsertAt);

  // The new record 0 of the part into part.m_strText (without trailing padding): the old PalmDOC
  // and MOBI headers, the EXTH block of the book model, the DRM block and the full name.
  // 0 or kErrMobiRecordLayout when the MOBI header cannot carry an EXTH block.
  static int32_t RebuildRecord0(CMobiHeader& part, int nInsertAt);

  // Writes the rewritten book beside the input and moves it over the input. Empty paths: no file.
  int32_t RewriteBook(const std::string& bookPath, const std::string& coverPath, const std::string& thumbPath);

 private:
  CEbookMobiFrame& m_Frame;
};

}  // namespace vexon
