// Runs epubcheck's console checker over many books in one Java machine: its start-up (the machine
// and the checker's schemas) is paid once instead of once per book.
//
// Usage: java -cp epubcheck.jar:DIR EpubcheckMany LIST
// LIST holds one run a line, the arguments of the console checker separated by tabs (the book first).
// For each run the checker's whole console report is printed between the lines
//   @@@ epubcheck run N
//   @@@ epubcheck end N exit STATUS
// (N counts runs from 0). A run that throws gets its exception in the report and STATUS -1.
import com.adobe.epubcheck.tool.EpubChecker;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.List;

public class EpubcheckMany {
  public static void main(String[] args) throws Exception {
    if (args.length != 1) {
      System.err.println("usage: EpubcheckMany LIST");
      System.exit(64);
    }
    List<String> runs = Files.readAllLines(Paths.get(args[0]), StandardCharsets.UTF_8);
    // One stream: the report's errors and its summary stay in the order they were written.
    PrintStream out = new PrintStream(System.out, true, "UTF-8");
    System.setOut(out);
    System.setErr(out);
    int n = 0;
    for (String line : runs) {
      if (line.isEmpty()) continue;
      out.println("@@@ epubcheck run " + n);
      int status;
      try {
        status = new EpubChecker().run(line.split("\t"));
      } catch (Throwable e) {
        e.printStackTrace(out);
        status = -1;
      }
      out.flush();
      out.println("@@@ epubcheck end " + n + " exit " + status);
      ++n;
    }
    out.flush();
  }
}
