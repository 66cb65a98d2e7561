/*
 * Verifies the text that makeDiagnosticFormatter produces. recordOf builds a throwaway logger
 * named "KS" that writes into a string through that formatter. It logs one message at a given
 * level and source location and returns the text, which the tests compare piece by piece.
 */
#include "foundation/diagnostic_logger.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <cctype>
#include <sstream>

namespace kestro {
namespace {

std::string recordOf(spdlog::level::level_enum level, const char* file, int line, const std::string& message) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_st>(out);
  sink->set_formatter(makeDiagnosticFormatter());
  spdlog::logger logger("KS", sink);
  // Trace is the lowest level, so no record used here, debug included, is filtered out before it
  // reaches the formatter.
  logger.set_level(spdlog::level::trace);
  logger.log(spdlog::source_loc{file, line, "function"}, level, message);
  return out.str();
}

TEST(DiagnosticRecord, HasTheFixedLayout) {
  const std::string record = recordOf(spdlog::level::debug, "/src/app/kestro_gui.cpp", 120, "OnMenuLogin");
  // 2007-05-01 13:45:10,042 then the fixed rest.
  const std::string timeShape = "dddd-dd-dd dd:dd:dd,ddd";
  ASSERT_GT(record.size(), timeShape.size()) << record;
  for (std::size_t i = 0; i < timeShape.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(record[i])) != 0;
    EXPECT_TRUE(timeShape[i] == 'd' ? digit : record[i] == timeShape[i]) << record;
  }
  EXPECT_EQ(record.substr(timeShape.size()), "  [KS kestro_gui:120]: DEBUG    OnMenuLogin\n");
}

TEST(DiagnosticRecord, SeverityWordsArePaddedToEight) {
  struct Case {
    spdlog::level::level_enum level;
    const char* word;
  };
  // Each severity word is padded to eight characters and then followed by one space, so "INFO"
  // gets five trailing spaces and "CRITICAL" gets one.
  for (const Case& c : {Case{spdlog::level::info, "INFO     "}, Case{spdlog::level::warn, "WARNING  "},
                        Case{spdlog::level::err, "ERROR    "}, Case{spdlog::level::critical, "CRITICAL "}}) {
    const std::string record = recordOf(c.level, "unit.h", 7, "m");
    EXPECT_NE(record.find(std::string("[KS unit:7]: ") + c.word + "m\n"), std::string::npos) << record;
  }
}

}  // namespace
}  // namespace kestro
