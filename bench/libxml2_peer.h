// libxml2 as the project readers' peer: its parse of the same tree, in UTF-8 as the XML layer
// hands it over, timed in processor time in a process of its own (timed after the readers in the
// same process, its time followed the heap they left behind).
#pragma once

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <string>

namespace taskelo::bench {

// The peer's parse, nothing built from it.
inline void Libxml2Parse(const std::string& xml) {
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "project.qxx5", "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_IGNORE_ENC);
  benchmark::DoNotOptimize(doc);
  xmlFreeDoc(doc);
}

// This thread's processor time, so that a ratio does not follow the load of a shared machine.
inline double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The peer's processor time per parse, best of five rounds of `runs` parses, in a child process
// of its own; 0 when the child fails.
inline double PeerSecondsPerParse(const std::string& xml, int runs) {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    Libxml2Parse(xml);  // warm-up: libxml2's one-time set-up is left out, as the readers' is
    double best = 0;
    for (int round = 0; round < 5; ++round) {
      const double start = CpuSeconds();
      for (int i = 0; i < runs; ++i) Libxml2Parse(xml);
      const double seconds = (CpuSeconds() - start) / runs;
      if (round == 0 || seconds < best) best = seconds;
    }
    const ssize_t written = write(fds[1], &best, sizeof best);
    _exit(written == sizeof best ? 0 : 1);
  }
  close(fds[1]);
  double seconds = 0;
  if (child < 0 || read(fds[0], &seconds, sizeof seconds) != sizeof seconds) seconds = 0;
  close(fds[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return seconds;
}

}  // namespace taskelo::bench
