#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quenda::test {

class LineCollector;

/// While alive, the library's diagnostic lines are collected instead of written and debug lines
/// are switched on or off as asked; both are restored afterwards. One at a time.
class CapturedDiagnostics {
  public:
    explicit CapturedDiagnostics(bool debug);
    ~CapturedDiagnostics();
    CapturedDiagnostics(const CapturedDiagnostics&) = delete;
    CapturedDiagnostics& operator=(const CapturedDiagnostics&) = delete;

    /// The lines written so far, without their newlines.
    std::vector<std::string> lines() const;

  private:
    std::shared_ptr<LineCollector> collector_;
    bool debug_before_;
};

}  // namespace quenda::test
