// FictionBook 2 books (input only): the title and publishing sections become the book model, the
// bodies one XHTML page "index.html", the Base64 binaries files beside it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Core/Ebook.h"
#include "Core/MetaData.h"

class TiXmlElement;
class TiXmlNode;

namespace vexon {

class CFb2PageTree;

class CEbookFb2 : public CEbook {
 public:
  CEbookFb2();
  ~CEbookFb2() override;

  // The metadata of the title and publishing sections; the cover binary is decoded to
  // params.m_pszCoverImage when one is asked for.
  int32_t GetMetaData(const std::string& bookPath, const GetMetaParams& params) override;
  int32_t Convert_Input(const std::string& bookPath, const ConvertInputParams& params) override;
  CMetaData* GetBookMeta() override;

  // Parses the file (node null) or walks the child elements of a node with the given modes.
  // 0; kErrInputMissingOrEmpty for an empty or unreadable file; kErrFb2NotXml for a file that
  // is not well-formed or has no root element.
  int32_t WalkFb2(const std::string& workFolder, const std::string& bookPath, TiXmlNode* node,
                  bool titleInfo, bool publishInfo, bool body, int depth = 0);
  // Parses a UTF-8 text and walks its root with every mode off (as WalkFb2 without a node).
  // utf8 is emptied before the parse: the book is not held twice while its tree is made.
  int32_t ParseAndWalk(const std::string& workFolder, const std::string& bookPath, std::string& utf8);
  // The same walk made piece by piece (Fb2Pieces.h): an element larger than pieceBytes whose walk
  // does not need it whole has its content parsed in runs of about that size, each walked and let go
  // before the next is parsed. Same results as ParseAndWalk; the binaries met by the walk are written
  // only once every piece has parsed.
  int32_t WalkInPieces(const std::string& workFolder, const std::string& bookPath, std::string& utf8,
                       size_t pieceBytes = kPieceBytes);
  static constexpr size_t kPieceBytes = size_t(512) << 10;
  // Decodes Base64 text (every character outside the alphabet is skipped) and writes the bytes.
  // 0, kErrFileOpen when the file cannot be made (its name), or kErrFileWrite when the bytes cannot be
  // written. toOutput: the caller's file (the cover of GetMetaData), replaced only when complete.
  static int32_t DecodeBinaryToFile(const std::string& base64, const std::string& target, bool toOutput = false);
  static std::string DecodeBase64(const std::string& base64);
  // True when the resource list holds the name, ignoring case.
  bool IsSourceListed(const std::string& name) const;

  // The page built from the page title and the body text.
  std::string BuildPage() const;

 protected:
  CMetaData m_MetaData;
  std::string m_strPageTitle;
  std::string m_strBodyText;

 private:
  void AddSource(const std::string& name);
  void BodyElement(const std::string& workFolder, TiXmlNode* element);
  void TitleInfoElement(TiXmlNode* element);
  void PublishInfoElement(TiXmlNode* element);
  // GetMetaData: the cover's binary from the part of the book after the metadata, written to
  // m_strCoverTarget as the walk would write it.
  void ReadCoverBinary(const std::string& rest);
  // One element parsed alone: its "id" attribute and its text; false when it does not parse or has
  // no text.
  bool ParseElementAlone(const std::string& element, std::string* id, std::string* text);

  // Writes a binary's decoded text under id (GetMetaData: to the cover file when id is the cover's).
  void WriteBinary(const std::string& workFolder, const std::string& id, const std::string& text);
  // Takes the run of binaries that ends the book, when every one of them is plainly written (no markup
  // or entity in its text or start tag) and a body precedes them, out of utf8 into *binaries and
  // m_ClosingBinaries (null binaries: their place in utf8 is kept instead, for a text as read from
  // the book's file); their count.
  struct ClosingBinary {
    std::string id;
    size_t offset = 0;
    size_t length = 0;
  };
  size_t CutClosingBinaries(std::string& utf8, std::string* binaries);
  std::vector<ClosingBinary> m_ClosingBinaries;

  // The modes of one loop over an element's children; body stays on for the siblings that follow.
  struct WalkState {
    bool titleInfo = false;
    bool publishInfo = false;
    bool body = false;
  };
  // One child element of an element walked at depth, in the loop's state.
  void WalkChild(const std::string& workFolder, const std::string& bookPath, TiXmlElement* child, WalkState& state,
                 int depth);
  void WalkChildren(const std::string& workFolder, const std::string& bookPath, TiXmlNode* node, WalkState& state,
                    int depth);
  struct Pieces;
  // The steps that walk the content of the element [s, e) of pieces.text (start tag up to t, end tag
  // from c) in pieces, its children in loop state number `state` at depth; plan: that state as the
  // walk will have it (the element's children walked whole change it by their names alone).
  void PlanContentInPieces(Pieces& pieces, size_t s, size_t t, size_t c, size_t e, WalkState plan, int state,
                           int depth, int splitDepth);
  // The planned steps made; false when a piece does not parse as the whole text would.
  bool WalkPlannedPieces(Pieces& pieces);
  // True when a child element named name, in its parent's loop state, may have its content walked in
  // pieces: the walk does nothing with the element itself but descend into it.
  static bool MayWalkInPieces(const std::string& name, const WalkState& parent);

  struct HeldBinary {
    std::string id;
    std::string text;
  };
  bool m_bHoldBinaries = false;          // binaries met by the walk are held until it has succeeded
  std::vector<HeldBinary> m_HeldBinaries;

  bool m_bMetaOnly = false;          // GetMetaData: no page, only the cover binary is decoded
  std::string m_strCoverTarget;      // where GetMetaData writes the cover; empty for none
  int32_t m_nWriteFailure = 0;       // the first binary that could not be written: the walk fails
  // Convert_Input: the tree of the page, built beside its text (null for GetMetaData).
  std::unique_ptr<CFb2PageTree> m_pPageTree;
};

// The declared encoding of an XML text ("" when none). *valueStart and *valueLength (when not null)
// receive where the name stands in the text.
std::string Fb2DeclaredEncoding(const std::string& text, size_t* valueStart = nullptr,
                                size_t* valueLength = nullptr);
// A text in a declared encoding other than UTF-8 converted to UTF-8 with its declaration changed to
// match; a text without a declaration that is not well-formed UTF-8 is converted from the charset
// detected for it. UTF-8 texts, and texts in an encoding iconv does not know, come back as they are.
std::string Fb2ToUtf8(const std::string& text);

}  // namespace vexon
