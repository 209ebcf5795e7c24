/*
 * Keeps internal metadata items out of written packages by erasing a fixed set of keys.
 */
#include "epub/Epub.h"

namespace vexon {

CEpub::CEpub() : m_FilterKeys{"cdetype", "thumbimage", "languageid"} {}

CEpub::~CEpub() = default;

void CEpub::FilterMetadata(CMetaData* meta) {
  if (!meta) return;
  for (const std::string& key : m_FilterKeys) meta->m_Items.erase(key);
}

}  // namespace vexon
