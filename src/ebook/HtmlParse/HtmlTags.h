// Tag classes: which elements are written self-closing, which are table parts, and the element
// groups the MOBI and KF8 markup converters treat alike. Each test only reports membership.
#pragma once

#include <tidy/tidyenum.h>

namespace vexon {

bool IsSelfClosingTag(TidyTagId id);  // area, br, hr, img, link, meta
bool IsTableTag(TidyTagId id);        // caption, table and its parts
bool IsUnwrappedTag(TidyTagId id);    // elements whose content is kept without the element itself
bool IsNoAidTag(TidyTagId id);        // elements that get no position id in KF8 markup
bool IsAidTag(TidyTagId id);          // elements that get a position id in KF8 markup

// Phrasing elements: the writer puts no line break around them, so that words stay whole.
bool IsInlineTag(TidyTagId id);
// Block elements that start a new line of text where they stand (p, div, headings, lists, tables, ...).
bool IsBlockTag(TidyTagId id);
// pre and textarea: white space inside them is content, so the writer adds none.
bool IsPreformattedTag(TidyTagId id);

}  // namespace vexon
