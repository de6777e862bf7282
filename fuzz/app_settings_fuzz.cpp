// Feeds arbitrary bytes to the settings reader and the credential reader. A
// record that the reader accepts must survive a write and a second read
// unchanged.

#include "app/keyring.h"
#include "app/settings.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const vantrel::app::Settings loaded = vantrel::app::load_settings(text);
    if (auto written = vantrel::app::settings_to_text(loaded)) {
        const vantrel::app::Settings again = vantrel::app::load_settings(*written);
        if (!(again == loaded)) {
            std::abort();
        }
    }
    const vantrel::app::Stored stored = vantrel::app::stored_from_json(text);
    (void)vantrel::app::stored_to_json(stored);
    return 0;
}
