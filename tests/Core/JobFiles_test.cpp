// What a job may touch on the disk, through the console converter: only the files it creates, in a
// private folder of its own and at its output, each output replaced only by a complete one.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using testsupport::Fixture;
using testsupport::ListNames;
using testsupport::ReadFileBytes;
using testsupport::RunShell;
using testsupport::ScratchDir;
using testsupport::TreeSnapshot;
using testsupport::WriteFileBytes;

using Tree = std::map<std::string, std::string>;

int Vexon(const std::vector<std::string>& args, std::string* out = nullptr, long long fileSizeLimit = -1) {
  return testsupport::RunProgram("VexonCmd", args, out, fileSizeLimit);
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// What an output folder holds; a PDF by its text (the renderer stamps a time into the file).
Tree OutputOf(const std::string& folder) {
  Tree tree = TreeSnapshot(folder);
  for (auto& entry : tree) {
    if (entry.first.size() > 4 && entry.first.compare(entry.first.size() - 4, 4, ".pdf") == 0) {
      std::string text;
      RunShell("pdftotext " + Quote(folder + entry.first) + " -", &text);
      entry.second = "<pdf text>" + text;
    }
  }
  return tree;
}

// True when no name in the folder tree is one of the temporary names beside an output.
bool NoTemporaryFiles(const Tree& tree) {
  for (const auto& entry : tree) {
    const size_t slash = entry.first.rfind('/');
    const std::string name = slash == std::string::npos ? entry.first : entry.first.substr(slash + 1);
    if (name.compare(0, 3, ".vx") == 0) return false;
  }
  return true;
}

void MakeFolders(const std::string& path) { ASSERT_EQ(0, RunShell("mkdir -p " + Quote(path))); }

// Files a user keeps in a folder under the names the engine uses for its own work files.
void PlantEngineNames(const std::string& work) {
  for (const char* name : {"mimetype", "META-INF/container.xml", "OEBPS/content.opf", "OEBPS/toc.ncx",
                           "OEBPS/Text/ch01.xhtml", "text00000.html", "text00001.html", "index.html", "content.html",
                           "cover.jpg", "content.pdf", "flow0001.css", "Image00001.jpeg", "o.dat", "node.txt",
                           "output.pdf", "cover1.html", "toc.ncx", "content.opf"}) {
    const std::string path = work + name;
    MakeFolders(path.substr(0, path.rfind('/')));
    WriteFileBytes(path, std::string("the user's own ") + name + "\n");
  }
}

}  // namespace

TEST(JobFiles, FullDiskGivesAFailureOrTheWholeBook) {
  REQUIRE_FIXTURES();
  // Every file the converter (and the programs it starts) writes is held to a size, as on a full disk:
  // the job either fails and leaves the previous output as it was, or writes the whole book.
  const struct {
    const char* book;
    const char* ext;
  } cases[] = {
      {"azw3/kf8-large-bigtoc.azw3", "txt"}, {"epub/epub2-clean.epub", "epub"},
      {"epub/epub2-clean.epub", "mobi"},     {"epub/epub2-fonts-cover.epub", "azw3"},
      {"mobi/kf7-huffcdic.mobi", "opf"},     {"mobi/joined-kf7-kf8.mobi", "json"},
      {"epub/epub2-nested-ncx.epub", "html"}, {"fb2/book-utf8.fb2", "epub"},
      {"txt/utf8.txt", "pdf"},               {"pdf/leaflet.pdf", "txt"},
      {"htmlz/wrenmouth.htmlz", "txt"},      {"epub/epub3.epub", "txt"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.book) + " -> " + c.ext);
    const std::string dir = ScratchDir("full_disk_" + std::to_string(++n));
    const std::string out = dir + "out/", work = dir + "work/", target = out + "book." + c.ext;
    MakeFolders(out);
    std::string log;
    ASSERT_EQ(0, Vexon({"c", Fixture(c.book), target, work}, &log)) << log;
    const Tree whole = OutputOf(out);
    ASSERT_FALSE(whole.empty());
    int failed = 0;
    for (long long limit : {1024LL, 16384LL, 131072LL}) {
      SCOPED_TRACE(limit);
      ASSERT_EQ(0, RunShell("rm -rf " + Quote(out) + " && mkdir " + Quote(out)));
      WriteFileBytes(target, "the previous output");
      const int status = Vexon({"c", Fixture(c.book), target, work}, &log, limit);
      if (status == 0) {
        EXPECT_EQ(whole, OutputOf(out)) << log;
      } else {
        ++failed;
        EXPECT_EQ(1, status) << log;
        EXPECT_EQ(Tree({{std::string("book.") + c.ext, "the previous output"}}), TreeSnapshot(out)) << log;
      }
      EXPECT_TRUE(ListNames(work).empty()) << "the job's private folder stays";
    }
    EXPECT_GT(failed, 0) << "no limit was small enough to fail the job";
  }
}

TEST(JobFiles, UserFilesInTheWorkFolderStayAsTheyWere) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("user_files");
  // A file and a folder of another user's, reached through links planted in the shared work folder.
  WriteFileBytes(dir + "victim.txt", "the victim's file\n");
  MakeFolders(dir + "victim");
  WriteFileBytes(dir + "victim/keep.txt", "kept\n");
  const Tree victims = TreeSnapshot(dir);
  int n = 0;
  for (const char* book : {"azw3/kf8-small.azw3", "mobi/kf7-exth-cover-thumb.mobi", "mobi/joined-kf7-kf8.mobi",
                           "epub/epub2-fonts-cover.epub", "htmlz/wrenmouth.htmlz", "html/wrenmouth/index.html",
                           "txt/utf8.txt", "fb2/book-utf8.fb2", "pdf/leaflet.pdf", "azw4/print-replica.azw4"}) {
    SCOPED_TRACE(book);
    const std::string work = dir + "shared" + std::to_string(++n) + "/";
    PlantEngineNames(work);
    ASSERT_EQ(0, ::symlink((dir + "victim").c_str(), (work + "Text").c_str()));
    ASSERT_EQ(0, ::symlink((dir + "victim").c_str(), (work + "OEBPS/Images").c_str()));
    ASSERT_EQ(0, ::symlink((dir + "victim.txt").c_str(), (work + "text00002.html").c_str()));
    const Tree before = TreeSnapshot(work);
    std::string log;
    const int status = Vexon({"c", Fixture(book), dir + "out" + std::to_string(n) + ".epub", work}, &log);
    EXPECT_TRUE(status == 0 || status == 3) << log;  // 3: the AZW4 book's notice
    EXPECT_EQ(before, TreeSnapshot(work));
  }
  // A book's own folder given as the work folder, for an HTML book and for an OPF folder.
  ASSERT_EQ(0, RunShell("cp -r " + Quote(Fixture("html/wrenmouth")) + " " + Quote(dir + "book")));
  std::string log;
  MakeFolders(dir + "opfbook");
  ASSERT_EQ(0, Vexon({"c", Fixture("epub/epub2-clean.epub"), dir + "opfbook/book.opf", dir + "w/"}, &log)) << log;
  for (const std::string& input : {dir + "book/index.html", dir + "opfbook/book.opf"}) {
    SCOPED_TRACE(input);
    const std::string folder = input.substr(0, input.rfind('/') + 1);
    const Tree before = TreeSnapshot(folder);
    ASSERT_EQ(0, Vexon({"c", input, dir + "own.epub", folder}, &log)) << log;
    EXPECT_EQ(before, TreeSnapshot(folder));
  }
  EXPECT_EQ(victims.at("victim.txt"), ReadFileBytes(dir + "victim.txt"));
  EXPECT_EQ((Tree{{"keep.txt", "kept\n"}}), TreeSnapshot(dir + "victim"));
}

TEST(JobFiles, OutputThatIsNoFileIsRefusedAndALinkIsReplaced) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("output_kinds");
  WriteFileBytes(dir + "victim.txt", "the victim's file\n");
  // Each format meets one kind of name that takes no output (in turn) and a link.
  const char* const kinds[] = {"folder", "fifo", "socket", "device"};
  int turn = 0;
  for (const char* ext : {"txt", "epub", "mobi", "azw3", "opf", "json", "html", "pdf"}) {
    for (const char* kind : {kinds[turn++ % 4], "link"}) {
      SCOPED_TRACE(std::string(ext) + " over a " + kind);
      const std::string out = ScratchDir(std::string("output_kinds_") + ext + "_" + kind);
      const std::string target = out + "book." + ext;
      struct stat st {};
      if (std::string(kind) == "folder") {
        MakeFolders(target);
        WriteFileBytes(target + "/keep", "k");
      } else if (std::string(kind) == "fifo") {
        ASSERT_EQ(0, ::mkfifo(target.c_str(), 0644));
      } else if (std::string(kind) == "socket") {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        ASSERT_LT(target.size(), sizeof addr.sun_path);
        target.copy(addr.sun_path, target.size());
        ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
        ::close(fd);
      } else if (std::string(kind) == "device") {
        ASSERT_EQ(0, ::mknod(target.c_str(), S_IFCHR | 0666, makedev(1, 3))) << "making a device needs root";
      } else {
        ASSERT_EQ(0, ::symlink((dir + "victim.txt").c_str(), target.c_str()));
      }
      ASSERT_EQ(0, ::lstat(target.c_str(), &st));
      const mode_t type = st.st_mode & S_IFMT;
      std::string log;
      const int status = Vexon({"c", Fixture("txt/utf8.txt"), target, dir + "w/"}, &log);
      ASSERT_EQ(0, ::lstat(target.c_str(), &st));
      if (std::string(kind) == "link") {
        EXPECT_EQ(0, status) << log;
        EXPECT_TRUE(S_ISREG(st.st_mode));  // the link itself replaced
      } else {
        EXPECT_EQ(1, status) << log;
        EXPECT_NE(std::string::npos, log.find("Open/Create file failed!\nreturn 33554433\n")) << log;
        EXPECT_EQ(type, st.st_mode & S_IFMT);  // left as it was
        if (type == S_IFDIR) {
          EXPECT_EQ((Tree{{"keep", "k"}}), TreeSnapshot(target));
        }
        EXPECT_EQ(std::vector<std::string>{"book." + std::string(ext)}, ListNames(out));
      }
      EXPECT_TRUE(NoTemporaryFiles(TreeSnapshot(out)));
      EXPECT_EQ("the victim's file\n", ReadFileBytes(dir + "victim.txt"));
    }
  }
}

TEST(JobFiles, TheLogNeverFollowsALink) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("log_link");
  WriteFileBytes(dir + "victim.txt", "the victim's file\n");
  WriteFileBytes(dir + "book.json", "{}");  // read by no format: the job fails and keeps its log
  MakeFolders(dir + "zantor_log");
  ASSERT_EQ(0, ::symlink((dir + "victim.txt").c_str(), (dir + "zantor_log/w1.txt").c_str()));
  ASSERT_EQ(0, ::mkfifo((dir + "zantor_log/w2.txt").c_str(), 0644));
  std::string out;
  for (const char* work : {"w1/", "w2/"}) {
    EXPECT_EQ(1, Vexon({"c", dir + "book.json", dir + "out.epub", dir + work}, &out)) << out;
    EXPECT_EQ(0, Vexon({"c", Fixture("txt/utf8.txt"), dir + "out.epub", dir + work}, &out)) << out;
  }
  EXPECT_EQ("the victim's file\n", ReadFileBytes(dir + "victim.txt"));
  struct stat st {};
  ASSERT_EQ(0, ::lstat((dir + "zantor_log/w1.txt").c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(0, ::lstat((dir + "zantor_log/w2.txt").c_str(), &st));
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // Each failed job logged to a fresh name beside the one it could not use; the successful ones left none.
  const std::vector<std::string> names = ListNames(dir + "zantor_log");
  ASSERT_EQ(4u, names.size());
  for (const std::string& fresh : {names[0], names[2]}) {
    EXPECT_EQ(15u, fresh.size()) << fresh;  // "w1-" and eight random characters
    EXPECT_NE(std::string::npos, ReadFileBytes(dir + "zantor_log/" + fresh).find("Not Support!")) << fresh;
  }
}

TEST(JobFiles, SetMetaRewritesTheBookItself) {
  REQUIRE_FIXTURES();
  const std::string longName = std::string(245, 'n') + ".epub";  // 250 bytes: the temporary name is short
  const struct {
    const char* book;
    std::string name;
  } cases[] = {
      {"epub/epub2-clean.epub", "book.epub"},
      {"mobi/kf7-exth-cover-thumb.mobi", "book.mobi"},
      {"azw3/kf8-small.azw3", "book.azw3"},
      {"epub/epub2-clean.epub", longName},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.book) + " as " + c.name.substr(0, 20));
    const std::string dir = ScratchDir("setmeta_inode_" + std::to_string(++n));
    const std::string real = dir + "shelf/" + c.name, link = dir + "link." + c.name.substr(c.name.rfind('.') + 1);
    MakeFolders(dir + "shelf");
    ASSERT_EQ(0, RunShell("cp " + Quote(Fixture(c.book)) + " " + Quote(real)));
    ASSERT_EQ(0, ::symlink(real.c_str(), link.c_str()));
    // Another user's book, readable by the group only: root rewrites it for them.
    ASSERT_EQ(0, ::chown(real.c_str(), 1234, 2345));
    ASSERT_EQ(0, ::chmod(real.c_str(), 0640));
    struct stat before {};
    ASSERT_EQ(0, ::stat(real.c_str(), &before));
    std::string log;
    ASSERT_EQ(0, Vexon({"s", link, dir + "tmp/", "-t", "Rewritten Title"}, &log)) << log;
    struct stat st {};
    ASSERT_EQ(0, ::lstat(link.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    ASSERT_EQ(0, ::stat(real.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ(1234u, st.st_uid);
    EXPECT_EQ(2345u, st.st_gid);
    EXPECT_EQ(1u, st.st_nlink);
    ASSERT_EQ(0, Vexon({"g", real, dir + "tmp/", dir + "meta.json", dir + "cover.jpg"}, &log)) << log;
    EXPECT_NE(std::string::npos, ReadFileBytes(dir + "meta.json").find("Rewritten Title"));
    EXPECT_EQ((std::vector<std::string>{c.name}), ListNames(dir + "shelf"));  // nothing left beside it
    EXPECT_TRUE(ListNames(dir + "tmp/").empty());

    // A book with a second name is refused and left alone under both.
    ASSERT_EQ(0, ::link(real.c_str(), (dir + "second").c_str()));
    const std::string bytes = ReadFileBytes(real);
    EXPECT_EQ(1, Vexon({"s", real, dir + "tmp/", "-t", "Refused"}, &log)) << log;
    EXPECT_NE(std::string::npos, log.find("File has several hard links!\nreturn 33554439\n")) << log;
    EXPECT_EQ(bytes, ReadFileBytes(real));
    ASSERT_EQ(0, ::stat(real.c_str(), &st));
    EXPECT_EQ(2u, st.st_nlink);
  }
}

TEST(JobFiles, GetMetaFailsWhenItsFilesCannotBeWritten) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("getmeta_write");
  ASSERT_EQ(0, ::mkfifo((dir + "fifo").c_str(), 0644));
  MakeFolders(dir + "folder");
  for (const char* book : {"epub/epub2-fonts-cover.epub", "mobi/kf7-exth-cover-thumb.mobi", "fb2/book-utf8.fb2"}) {
    const struct {
      std::string meta, cover;
    } cases[] = {
        {dir + "missing/meta.json", dir + "cover.jpg"},
        {dir + "meta.json", dir + "missing/cover.jpg"},
        {dir + "fifo", dir + "cover.jpg"},
        {dir + "meta.json", dir + "folder"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(book) + ": " + c.meta + " " + c.cover);
      std::string log;
      EXPECT_EQ(1, Vexon({"g", Fixture(book), dir + "tmp/", c.meta, c.cover}, &log)) << log;
      EXPECT_NE(std::string::npos, log.find("Write File failed!\nreturn 33554435\n")) << log;
    }
  }
  struct stat st {};
  ASSERT_EQ(0, ::lstat((dir + "fifo").c_str(), &st));
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(ListNames(dir + "folder").empty());
}

TEST(JobFiles, JobsSharingAWorkFolderKeepTheirBooksApart) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("shared_work");
  // Pairs of different books to text (an output the same on every run); each pair shares one work folder.
  const struct {
    const char* first;
    const char* second;
    const char* ext;
  } pairs[] = {
      {"epub/epub2-clean.epub", "epub/epub3.epub", "txt"},
      {"azw3/kf8-small.azw3", "mobi/kf7-huffcdic.mobi", "txt"},
      {"fb2/book-utf8.fb2", "txt/utf8.txt", "txt"},
      {"mobi/kf7-cp1252.mobi", "html/wrenmouth/index.html", "txt"},
  };
  std::map<std::string, std::string> alone;  // book and format -> output of a lone run
  for (const auto& p : pairs) {
    for (const char* book : {p.first, p.second}) {
      const std::string out = dir + "alone." + p.ext;
      std::string log;
      ASSERT_EQ(0, Vexon({"c", Fixture(book), out, dir + "alone/"}, &log)) << book << log;
      alone[std::string(book) + p.ext] = ReadFileBytes(out);
    }
  }
  // Eight pairs at once, two for each row of the table.
  std::string script;
  for (int i = 0; i < 8; ++i) {
    const auto& p = pairs[i % 4];
    const std::string work = Quote(dir + "w" + std::to_string(i) + "/");
    for (int k = 0; k < 2; ++k) {
      const std::string out = Quote(dir + "out" + std::to_string(i) + "_" + std::to_string(k) + "." + p.ext);
      script += Quote(testsupport::BinDir() + "VexonCmd") + " c " + Quote(Fixture(k ? p.second : p.first)) + " " +
                out + " " + work + " > /dev/null 2>&1 || echo failed " + out + " & ";
    }
  }
  std::string failures;
  ASSERT_EQ(0, RunShell(script + "wait", &failures));
  EXPECT_EQ("", failures);
  for (int i = 0; i < 8; ++i) {
    const auto& p = pairs[i % 4];
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(std::to_string(i) + "_" + std::to_string(k));
      const std::string out = dir + "out" + std::to_string(i) + "_" + std::to_string(k) + "." + p.ext;
      EXPECT_EQ(alone[std::string(k ? p.second : p.first) + p.ext], ReadFileBytes(out));
    }
    EXPECT_TRUE(ListNames(dir + "w" + std::to_string(i)).empty());
  }
  EXPECT_TRUE(ListNames(dir + "zantor_log").empty());  // every job succeeded: no log stays
}
