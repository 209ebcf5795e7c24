// The front end's readers of outside text: settings.json and the metadata JSON that gives a book's
// title. Checks that what the settings writer produces reads back to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

// The front end's core is not part of the engine library: its few sources are compiled in here.
#include "../../gui/core/GuiText.cpp"
#include "../../gui/core/Settings.cpp"
#include "../../gui/core/Texts.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  vexongui::SettingsValues v;
  v.language = u"English";
  v.outPath = "/d";
  vexongui::ParseSettingsText(text, &v);
  const std::string written = vexongui::FormatSettingsText(v);
  vexongui::SettingsValues back;
  vexongui::ParseSettingsText(written, &back);
  // Language texts go through UTF-16, which makes invalid UTF-8 valid: compare after that step.
  if (back.outType != v.outType || back.language != v.language) std::abort();
  if (back.outPath != v.outPath && vexon::IsValidUtf8(v.outPath)) std::abort();

  const std::u16string title = vexongui::TitleForBook("/books/x.epub", text);
  if (title.empty() || title.size() > 60) std::abort();
  return 0;
}
