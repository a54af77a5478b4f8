/*
 * Hands each call to the platform file and returns its error codes, but write() throws them and
 * the destructor drops what close() reports.
 */
#include "unpack/output_file.hpp"

namespace orv::install {

OutputFile::~OutputFile() { close(); }

int OutputFile::create(const std::filesystem::path& path) {
    return file_.open(path, platform::File::Open::CreateOrTruncate);
}

void OutputFile::write(const std::uint8_t* data, std::size_t size) {
    if (int err = file_.write(data, size)) throw WriteFailure{err};
}

int OutputFile::add_owner_execute() { return file_.set_owner_execute(); }

int OutputFile::close() { return file_.close(); }

}  // namespace orv::install
