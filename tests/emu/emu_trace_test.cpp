// The wire log: one line per byte, written as it happens.
#include "tests/emu/emu_fixture.h"

#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>

using namespace emutest;

namespace {

// Each test turns on the wire log through trace_path in a fresh PC's configuration, drives the
// ports, then reads the file back as text and compares it, so the exact line format and order are
// what is checked. The base SetUp has to run first because it resets the emulator.
class Trace : public EmuTest {
 protected:
  std::string path;
  void SetUp() override {
    EmuTest::SetUp();
    // The process id keeps test processes running at the same time off each other's file.
    path = ::testing::TempDir() + "emu_trace_" + std::to_string(getpid()) + ".txt";
  }
  void TearDown() override {
    EmuTest::TearDown();
    // The result is ignored: a test that never opened a trace has no file to remove.
    std::remove(path.c_str());
  }
  std::string contents() const {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(Trace, logs_writes_deliveries_and_commands_as_they_happen) {
  pc([&](EmuConfig& c) { c.trace_path = path; });
  ASSERT_TRUE(emu_trace_open());
  emu_outb(STATUS, 0xA7);
  emu_set_irq1(handler_good);
  emu_outb(DATA, 0xFF);
  // With no handler installed the answer to 0xF2 stays in the controller, so its first byte is
  // logged when the poll below reads it.
  emu_set_irq1(nullptr);
  emu_outb(DATA, 0xF2);
  emu_inb(DATA);    // the drain takes FA
  emu_inb(STATUS);  // not logged
  emu_set_irq1(emu_system_handler);
  run_for(10);             // the system takes AB 41
  emu_inb(DATA);           // nothing waiting: not logged
  emu_outb(SYSCTL, 0x02);  // other ports: not logged
  emu_outb(PIC, EOI);
  const char* expected = "c a7\n> ff\n< fa\n< aa\n> f2\n< fa\n< ab\n< 41\n";
  EXPECT_EQ(contents(), expected) << "lines are in the file before shutdown";
  emu_shutdown();
  EXPECT_FALSE(emu_trace_open());
  EXPECT_EQ(contents(), expected);
}

TEST_F(Trace, no_path_no_trace_and_bad_path_reported) {
  EXPECT_FALSE(emu_trace_open());
  pc([](EmuConfig& c) { c.trace_path = "/nonexistent-dir/trace.txt"; });
  EXPECT_FALSE(emu_trace_open());
  emu_outb(DATA, 0xFF);  // still works
  EXPECT_EQ(emu_stats().host_data_writes, 1);
}

TEST_F(Trace, a_code_update_worth_of_lines_is_cheap) {
  pc([&](EmuConfig& c) { c.trace_path = path; });
  emu_set_irq1(handler_good);
  const double cpu0 = cpu_seconds();
  for (int i = 0; i < 35000; ++i) emu_outb(DATA, 0xF4);  // 70000 lines
  const double cpu = cpu_seconds() - cpu0;
  emu_shutdown();
  // Each 0xF4 gives two lines, the write and its 0xFA, of five characters with the newline: 35000
  // * 2 * 5 = 350000.
  EXPECT_EQ(contents().size(), 70000u * 5);
  EXPECT_LT(cpu, 0.5 * CPU_SLACK) << "CPU seconds for 70000 traced lines";
  RecordProperty("trace_cpu_ms", static_cast<int>(cpu * 1000));
}

}  // namespace
