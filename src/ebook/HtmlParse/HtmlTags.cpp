/*
 * Sorts tidy's element ids into fixed groups through membership tests that hold no state and rest
 * on one shared scan. The groups overlap and leave some ids out, so the answer of one test does
 * not settle another: TidyTag_TEXTAREA is both inline and preformatted, while TidyTag_IMG is
 * neither inline nor block. ToReadBackTree combines the self-closing, inline, block and
 * preformatted tests, so moving an id between those lists also changes which written pages are
 * accepted without a new parse.
 */
#include "ebook/HtmlParse/HtmlTags.h"

#include <initializer_list>

namespace vexon {

namespace {

// Compares id with the listed ones in turn, so their order has no effect and an id on no list,
// such as TidyTag_UNKNOWN, gives false in all the tests below.
bool OneOf(TidyTagId id, std::initializer_list<TidyTagId> ids) {
  for (TidyTagId t : ids)
    if (t == id) return true;
  return false;
}

}  // namespace

// TidyTag_COL and TidyTag_INPUT are not on this list, though they hold no content in HTML either.
// The read-back check therefore treats them as ordinary elements, and an empty one is refused
// unless EmptyElementKept finds a reason such as an id.
bool IsSelfClosingTag(TidyTagId id) {
  return OneOf(id, {TidyTag_AREA, TidyTag_BR, TidyTag_HR, TidyTag_IMG, TidyTag_LINK, TidyTag_META});
}

// Wider than the table entries of IsBlockTag: TidyTag_COL and TidyTag_COLGROUP are table parts,
// but they count as no block there.
bool IsTableTag(TidyTagId id) {
  return OneOf(id, {TidyTag_CAPTION, TidyTag_TABLE, TidyTag_TBODY, TidyTag_THEAD, TidyTag_TFOOT, TidyTag_TH,
                    TidyTag_TR, TidyTag_TD, TidyTag_COL, TidyTag_COLGROUP});
}

// Cuts across the other groups: TidyTag_LABEL is also inline, TidyTag_FORM also block and
// TidyTag_XMP also preformatted, so the order in which a caller asks the tests can matter.
bool IsUnwrappedTag(TidyTagId id) {
  return OneOf(id, {TidyTag_LABEL,    TidyTag_COMMENT,  TidyTag_NOBR,      TidyTag_NOSCRIPT, TidyTag_FORM,
                    TidyTag_INPUT,    TidyTag_OBJECT,   TidyTag_ABBR,      TidyTag_DIR,      TidyTag_ACRONYM,
                    TidyTag_LISTING,  TidyTag_XMP,      TidyTag_PLAINTEXT, TidyTag_APPLET,   TidyTag_BDI,
                    TidyTag_BDO,      TidyTag_DIALOG,   TidyTag_FIELDSET,  TidyTag_LEGEND,   TidyTag_FRAME,
                    TidyTag_FRAMESET, TidyTag_CANVAS,   TidyTag_COMMAND,   TidyTag_EMBED,    TidyTag_KEYGEN,
                    TidyTag_TRACK,    TidyTag_IFRAME,   TidyTag_MENUITEM,  TidyTag_PARAM,    TidyTag_NOFRAMES,
                    TidyTag_DATALIST, TidyTag_RTC,      TidyTag_BASEFONT});
}

// Not the negation of IsAidTag: TidyTag_SCRIPT, for one, is on neither list, so false here does
// not mean that the element gets an id.
bool IsNoAidTag(TidyTagId id) {
  return OneOf(id, {TidyTag_HTML, TidyTag_HEAD,    TidyTag_META,     TidyTag_TITLE, TidyTag_LINK,  TidyTag_IMG,
                    TidyTag_BR,   TidyTag_HR,      TidyTag_CAPTION,  TidyTag_TABLE, TidyTag_TBODY, TidyTag_THEAD,
                    TidyTag_TFOOT, TidyTag_TH,     TidyTag_TR,       TidyTag_TD,    TidyTag_AREA,  TidyTag_COL,
                    TidyTag_COLGROUP, TidyTag_BUTTON, TidyTag_WBR,   TidyTag_RUBY,  TidyTag_RP,    TidyTag_RT,
                    TidyTag_DEL,  TidyTag_RB,      TidyTag_MATHML});
}

// Table parts stay out: a TidyTag_TD gives false, while a TidyTag_P inside it gives true.
bool IsAidTag(TidyTagId id) {
  return OneOf(id, {TidyTag_P,       TidyTag_SPAN,     TidyTag_H1,         TidyTag_H2,       TidyTag_H3,
                    TidyTag_H4,      TidyTag_H5,       TidyTag_H6,         TidyTag_DIV,      TidyTag_CODE,
                    TidyTag_PRE,     TidyTag_BLOCKQUOTE, TidyTag_DD,       TidyTag_DL,       TidyTag_DT,
                    TidyTag_STRONG,  TidyTag_B,        TidyTag_U,          TidyTag_I,        TidyTag_ARTICLE,
                    TidyTag_EM,      TidyTag_SUP,      TidyTag_VAR,        TidyTag_SAMP,     TidyTag_INS,
                    TidyTag_KBD,     TidyTag_CITE,     TidyTag_Q,          TidyTag_ASIDE,    TidyTag_TIME,
                    TidyTag_FIGURE,  TidyTag_FIGCAPTION, TidyTag_DFN,      TidyTag_S,        TidyTag_SMALL,
                    TidyTag_BODY,    TidyTag_A,        TidyTag_UL,         TidyTag_LI,       TidyTag_OL,
                    TidyTag_FONT,    TidyTag_TEXTAREA, TidyTag_BIG,        TidyTag_NAV,      TidyTag_SELECT,
                    TidyTag_CENTER,  TidyTag_SUB,      TidyTag_OPTION,     TidyTag_HEADER,   TidyTag_FOOTER,
                    TidyTag_AUDIO,   TidyTag_VIDEO,    TidyTag_TT,         TidyTag_SOURCE,   TidyTag_MARK,
                    TidyTag_PROGRESS, TidyTag_DETAILS, TidyTag_ADDRESS,    TidyTag_MAP,      TidyTag_SUMMARY,
                    TidyTag_METER,   TidyTag_HGROUP,   TidyTag_OUTPUT,     TidyTag_MENU,     TidyTag_STRIKE,
                    TidyTag_DEL,     TidyTag_OPTGROUP, TidyTag_SECTION});
}

// FlowTextReadsBack accepts a blank at the edge of a text only beside one of these: a text
// starting with a blank may pass after TidyTag_B but not after TidyTag_DIV. TidyTag_IMG and
// TidyTag_BR are absent and so count as no inline neighbour.
bool IsInlineTag(TidyTagId id) {
  return OneOf(id, {TidyTag_A,      TidyTag_ABBR,   TidyTag_ACRONYM, TidyTag_B,      TidyTag_BDI,    TidyTag_BDO,
                    TidyTag_BIG,    TidyTag_BLINK,  TidyTag_BUTTON,  TidyTag_CITE,   TidyTag_CODE,   TidyTag_DEL,
                    TidyTag_DFN,    TidyTag_EM,     TidyTag_FONT,    TidyTag_I,      TidyTag_INPUT,  TidyTag_INS,
                    TidyTag_KBD,    TidyTag_LABEL,  TidyTag_MARK,    TidyTag_METER,  TidyTag_NOBR,   TidyTag_OUTPUT,
                    TidyTag_PROGRESS, TidyTag_Q,    TidyTag_RB,      TidyTag_RBC,    TidyTag_RP,     TidyTag_RT,
                    TidyTag_RTC,    TidyTag_RUBY,   TidyTag_S,       TidyTag_SAMP,   TidyTag_SELECT, TidyTag_SMALL,
                    TidyTag_SPAN,   TidyTag_STRIKE, TidyTag_STRONG,  TidyTag_SUB,    TidyTag_SUP,    TidyTag_TIME,
                    TidyTag_TT,     TidyTag_U,      TidyTag_VAR,     TidyTag_WBR,    TidyTag_TEXTAREA});
}

// False does not mean inline: TidyTag_HR and TidyTag_BODY are in neither group. In
// EmptyElementKept, membership is what lets an empty element with some attribute pass without an
// id.
bool IsBlockTag(TidyTagId id) {
  return OneOf(id, {TidyTag_ADDRESS, TidyTag_ARTICLE, TidyTag_ASIDE,   TidyTag_BLOCKQUOTE, TidyTag_CAPTION,
                    TidyTag_CENTER,  TidyTag_DD,      TidyTag_DETAILS, TidyTag_DIALOG,     TidyTag_DIR,
                    TidyTag_DIV,     TidyTag_DL,      TidyTag_DT,      TidyTag_FIELDSET,   TidyTag_FIGCAPTION,
                    TidyTag_FIGURE,  TidyTag_FOOTER,  TidyTag_FORM,    TidyTag_H1,         TidyTag_H2,
                    TidyTag_H3,      TidyTag_H4,      TidyTag_H5,      TidyTag_H6,         TidyTag_HEADER,
                    TidyTag_HGROUP,  TidyTag_LEGEND,  TidyTag_LI,      TidyTag_LISTING,    TidyTag_MAIN,
                    TidyTag_MENU,    TidyTag_NAV,     TidyTag_OL,      TidyTag_P,          TidyTag_PRE,
                    TidyTag_SECTION, TidyTag_SUMMARY, TidyTag_TABLE,   TidyTag_TBODY,      TidyTag_TD,
                    TidyTag_TFOOT,   TidyTag_TH,      TidyTag_THEAD,   TidyTag_TR,         TidyTag_UL,
                    TidyTag_XMP});
}

// ToReadBackTree counts these elements on its way down and up, so text nested deeper inside one,
// say in a TidyTag_SPAN within TidyTag_PRE, still keeps its line ends and runs of blanks.
bool IsPreformattedTag(TidyTagId id) {
  return OneOf(id, {TidyTag_PRE, TidyTag_TEXTAREA, TidyTag_LISTING, TidyTag_XMP, TidyTag_PLAINTEXT});
}

}  // namespace vexon
