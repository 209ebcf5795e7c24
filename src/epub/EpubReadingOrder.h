// The reading order an EPUB spine declares beyond its list of files: the page progression direction
// and the items outside the linear reading order (linear="no").
#pragma once

#include "Core/MetaData.h"

namespace vexon {

class CParseOpf;

// Reads the spine's page-progression-direction into book.m_strPageDirection and moves the text files
// of linear="no" items behind the linear ones (each group in spine order), listing them in
// book.m_NonLinearList. Runs on the text-file list ReadManifestAndSpine made (rebased when `rebased`).
// A spine without a linear text file keeps its order and marks nothing.
void ReadSpineReadingOrder(const CParseOpf& opf, CMetaData& book, bool rebased);

}  // namespace vexon
