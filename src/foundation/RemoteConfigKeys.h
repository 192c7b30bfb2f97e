#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace murmurix::foundation {

/// A configuration key with its built-in default, of the type the value is read as.
template <typename T>
struct RemoteConfigKey {
    std::string_view name;
    T defaultValue;
};

/// The built-in table of configuration keys, and the two values the application reads.
///
/// Only the maximum recording duration and the transcription engine id are read; the other rows
/// are part of the table with their defaults. The getters read RemoteConfigService::shared()
/// (which is made, and reads its cache, on the first call's thread); after that any thread.
struct RemoteConfigKeys {
    static constexpr RemoteConfigKey<std::string_view> abGroup{"ab_group", "none"};
    static constexpr RemoteConfigKey<std::string_view> abGroup2{"ab_group_2", "none"};
    static constexpr RemoteConfigKey<std::int64_t> reviewCatRequiredLikesCount{"review_cat_required_likes_count", 3};
    static constexpr RemoteConfigKey<std::string_view> firstLaunchMode{"first_launch_mode", ""};
    /// Seconds.
    static constexpr RemoteConfigKey<double> maxRecordDurationPaid{"max_record_duration_paid", 6000.0};
    static constexpr RemoteConfigKey<double> threadLoadingSlowerK{"thread_loading_slower_k", 7.0};
    static constexpr RemoteConfigKey<double> averageUploadSpeedMbytePerSec{"average_upload_speed_mbyte_per_sec", 0.1};
    static constexpr RemoteConfigKey<std::string_view> transcriptionEngineIdKey{"transcription_engine_id", ""};
    static constexpr RemoteConfigKey<double> emailResendInterval{"email_resend_interval", 60.0};
    static constexpr RemoteConfigKey<std::int64_t> maxJargonsCount{"max_jargons_count", 220};
    static constexpr RemoteConfigKey<double> threadJobsRetryTimeout{"thread_jobs_retry_timeout", 86400.0};

    /// The longest a recording may run, in seconds; always positive.
    static double maxRecordDuration();
    /// The engine id a transcription job carries; sent only when not empty.
    static std::string transcriptionEngineId();
};

} // namespace murmurix::foundation
