// The reading order an EPUB spine declares beyond its list of files: the page progression direction
// and the items outside the linear reading order (linear="no").
#pragma once

#include "Core/MetaData.h"

namespace vexon {

class CParseOpf;

// A text file some packages list under a manifest href with a fragment ("about.xhtml#o8", even several
// times) is the file: such an entry becomes the file's path, and is dropped when the file is listed
// before it. Entries without a fragment stay as they are.
void ListPagesOnce(std::vector<std::string>& htmlList);

// ListPagesOnce on book.m_HtmlList; then reads the spine's page-progression-direction into book.m_strPageDirection and lists the text files
// of linear="no" items in book.m_NonLinearList (the text-file list keeps the spine's order). Runs on
// the list ReadManifestAndSpine made (rebased when `rebased`). A spine without a linear text file
// marks nothing.
void ReadSpineReadingOrder(const CParseOpf& opf, CMetaData& book, bool rebased);

}  // namespace vexon
