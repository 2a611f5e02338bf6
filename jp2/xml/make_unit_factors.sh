#!/usr/bin/env bash
# Prints the unit-factor rows of hc_epsgUnitFactors.cpp from PROJ's EPSG
# database (package proj-data, libproj-dev to build this). The row whose
# value the component fixes itself (9003, 1200/3937) is edited by hand after.
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat > "$tmp/f.cpp" <<'CPP'
#include <proj.h>
#include <cstdio>
int main()
{
    const int codes[] = {9001, 9002, 9003, 9005, 9014, 9030, 9031, 9033, 9034, 9035, 9036, 9037,
                         9038, 9039, 9040, 9041, 9042, 9043, 9050, 9051, 9052, 9053, 9060, 9061,
                         9062, 9063, 9070, 9080, 9081, 9082, 9083, 9084, 9085, 9086, 9087, 9093,
                         9094, 9095, 9101, 9102, 9103, 9104, 9105, 9106, 9109, 9112, 9113, 9114,
                         9122, 9201, 9202, 9203, 9204, 9205, 9206, 9207, 9208, 9209, 9210, 9211};
    for (int code : codes) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", code);
        const char* name = nullptr;
        double factor = 0;
        if (!proj_uom_get_info_from_database(nullptr, "EPSG", text, &name, &factor, nullptr)) {
            return 1;
        }
        std::printf("    {%d, %.17g}, // %s\n", code, factor, name);
    }
}
CPP
g++ -std=c++17 -o "$tmp/f" "$tmp/f.cpp" -lproj
"$tmp/f"
