// The Macintosh's catalog name order as the tests know it, typed here on its
// own so that a wrong weight in the engine cannot also be the tests' idea of
// the right one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace engine_test {

// Row = high hexadecimal digit of the Mac OS Roman code.
inline constexpr std::uint16_t MAC_ORDER_WEIGHTS[256] = {
    /* 00h */ 0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240,
    /* 10h */ 256, 272, 288, 304, 320, 336, 352, 368, 384, 400, 416, 432, 448, 464, 480, 496,
    /* 20h */ 512, 528, 544, 560, 576, 592, 608, 624, 640, 656, 672, 688, 704, 720, 736, 752,
    /* 30h */ 768, 784, 800, 816, 832, 848, 864, 880, 896, 912, 928, 944, 960, 976, 992, 1008,
    /* 40h */ 1024, 1040, 1056, 1072, 1088, 1104, 1120, 1136, 1152, 1168, 1184, 1200, 1216, 1232, 1248, 1264,
    /* 50h */ 1280, 1296, 1312, 1328, 1344, 1360, 1376, 1392, 1408, 1424, 1440, 1456, 1472, 1488, 1504, 1520,
    /* 60h */ 1046, 1040, 1056, 1072, 1088, 1104, 1120, 1136, 1152, 1168, 1184, 1200, 1216, 1232, 1248, 1264,
    /* 70h */ 1280, 1296, 1312, 1328, 1344, 1360, 1376, 1392, 1408, 1424, 1440, 1968, 1984, 2000, 2016, 2032,
    /* 80h */ 1042, 1044, 1073, 1105, 1249, 1265, 1361, 1047, 1041, 1048, 1042, 1043, 1044, 1073, 1105, 1106,
    /* 90h */ 1107, 1108, 1169, 1170, 1171, 1172, 1249, 1269, 1270, 1271, 1265, 1266, 1362, 1363, 1364, 1361,
    /* A0h */ 2560, 2576, 2592, 2608, 2624, 2640, 2656, 1329, 2688, 2704, 2720, 2736, 2752, 2768, 1045, 1267,
    /* B0h */ 2816, 2832, 2848, 2864, 2880, 2896, 2912, 2928, 2944, 2960, 2976, 1049, 1272, 3024, 1045, 1267,
    /* C0h */ 3072, 3088, 3104, 3120, 3136, 3152, 3168, 547, 548, 3216, 512, 1041, 1043, 1266, 1268, 1268,
    /* D0h */ 3328, 3344, 545, 546, 625, 626, 3424, 3440, 1425, 3472, 3488, 3504, 3520, 3536, 3552, 3568,
    /* E0h */ 3584, 3600, 3616, 3632, 3648, 3664, 3680, 3696, 3712, 3728, 3744, 3760, 3776, 3792, 3808, 3824,
    /* F0h */ 3840, 3856, 3872, 3888, 3904, 3920, 3936, 3952, 3968, 3984, 4000, 4016, 4032, 4048, 4064, 4080,
};

inline std::uint16_t mac_weight(char c) { return MAC_ORDER_WEIGHTS[static_cast<unsigned char>(c)]; }

// Catalog key order: parent, then names through the weights (a prefix
// first); names of equal weights are then told apart by their bytes, so
// that 0 means the very same key.
inline int mac_key_order(std::uint32_t parent_a, std::string_view a, std::uint32_t parent_b,
                         std::string_view b) {
    if (parent_a != parent_b) return parent_a < parent_b ? -1 : 1;
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (mac_weight(a[i]) != mac_weight(b[i])) return mac_weight(a[i]) < mac_weight(b[i]) ? -1 : 1;
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

}  // namespace engine_test
