// Makes one format object per book path, chosen by the path's extension, and owns what it made.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Core/Ebook.h"

namespace vexon {

class CEbookFactory {
 public:
  CEbookFactory() = default;
  virtual ~CEbookFactory();
  CEbookFactory(const CEbookFactory&) = delete;
  CEbookFactory& operator=(const CEbookFactory&) = delete;

  // A new converter for the path's extension, owned by the factory, or null when the extension has
  // no format. A path without extension gets the EPUB converter named "kobo". The caller's text is
  // left as it is; GetEbookLowerExt also lower-cases the extension in `path`.
  CEbook* GetEbook(const std::string& path);
  CEbook* GetEbookLowerExt(std::string& path);

  // Deletes every converter made so far.
  void ReleaseAll();

  // The format id of a lower-case extension, 0 when there is none.
  static int32_t FormatIdOf(const std::string& extension);

 protected:
  // Makes the object of a format id; a test factory may hand out its own classes.
  virtual CEbook* MakeEbook(int32_t formatId, const std::string& extension);

 private:
  std::vector<std::pair<std::string, std::unique_ptr<CEbook>>> m_Ebooks;
};

}  // namespace vexon
