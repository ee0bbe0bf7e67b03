// The export dispatcher: runs one ExportRequest on the engine thread, hands
// it to the format's writer and writes the output file.
#pragma once

#include "engine/engine.h"
#include "export/request.h"

#include <atomic>
#include <functional>
#include <optional>

extern "C" {
#include <mupdf/fitz.h>
}

namespace qv::engine {
class EngineThread;
}

namespace qv::exporter {

inline constexpr const char* kSessionBytesRequired = "export: session bytes required for this format";

// Whether the format is exported from the front end's session bytes.
bool needs_session_bytes(ExportFormat f);

// The answer of a format whose writer this build does not have.
std::string not_available(ExportFormat f);

Result<ExportResult> run(engine::EngineThread& e, const ExportRequest& req, const engine::JobControl& job);

// Formats whose whole job reads the session bytes alone (the PDF formats):
// run_beside_engine does them on any thread with a library context of its
// own, so the engine goes on serving the open documents meanwhile, and
// adopt_written, on the engine thread, makes the written file the document's.
bool works_on_session_bytes(ExportFormat f);
Result<ExportResult> run_beside_engine(fz_context* ctx, const ExportRequest& req, const engine::JobControl& job);
void adopt_written(engine::EngineThread& e, const ExportRequest& req);

// The page-image formats draw their pages on page workers beside the engine:
// prepare_beside_engine, on the engine thread, checks the request and takes
// what the workers need, and the job it answers runs on any thread, so the
// engine goes on serving the open documents meanwhile.
bool draws_beside_engine(ExportFormat f);
using PreparedExport = std::function<Result<ExportResult>(const engine::JobControl&)>;
Result<PreparedExport> prepare_beside_engine(engine::EngineThread& e, const ExportRequest& req);

// Writes one output file atomically and answers its single-file result.
// With `stop`, "cancelled" once it is seen set before the file is in place,
// and then nothing is written.
Result<ExportResult> write_single(const std::string& path, const Bytes& bytes,
                                  std::optional<std::uint64_t> before_bytes,
                                  const std::atomic<bool>* stop = nullptr);

// The bytes encrypted with the parameters, or unchanged without them.
Result<Bytes> maybe_encrypt(Bytes bytes, const std::optional<security::encrypt::EncryptionParams>& params);

}  // namespace qv::exporter
