// The metrics snapshot the benchmarks publish and serve: a full one of realistic size (the six
// sample keys and the rest of the full form, as the live page receives them).
#pragma once

#include "norvane-core/text/json.h"

namespace tervalune {

inline norvane::Json full_size_snapshot() {
  using norvane::Json;
  Json snap = Json::object();
  snap["cpu"] = Json{{"name", "AMD Ryzen 7 7800X3D 8-Core Processor"}, {"util", 41.2}, {"per_core", Json::array()},
                     {"clock", 4850.0}, {"temp", 71.0}, {"temp_src", "LibreHardwareMonitor"}, {"power", 88.1}};
  for (int i = 0; i < 16; ++i) snap["cpu"]["per_core"].push_back(30.0 + i);
  snap["gpu"] = Json{{"available", true}, {"name", "NVIDIA GeForce RTX 4080"}, {"util", 97}, {"temp", 66}};
  Json fps = Json::object();
  Json spark = Json::array();
  for (int i = 0; i < 240; ++i) spark.push_back(6.9 + (i % 7) * 0.1);
  fps["ft_spark"] = spark;
  snap["fps"] = fps;
  Json top = Json::array();
  for (int i = 0; i < 8; ++i) top.push_back(Json{{"name", "proceso.exe"}, {"cpu", 1.5}, {"ram_mb", 512.0}, {"pid", 1000 + i}});
  snap["top"] = top;
  Json series = Json::array();
  for (int i = 0; i < 60; ++i) series.push_back(18.0 + i % 4);
  snap["net"] = Json{{"inet", {{"host", "1.1.1.1"}, {"avg", 18.5}, {"series", series}}}, {"gw", {{"host", "192.168.1.1"}, {"series", series}}}};
  Json events = Json::array();
  for (int i = 0; i < 8; ++i) events.push_back(Json{{"t", 1.7e9}, {"kind", "hitch"}, {"level", "yellow"}, {"text", "Tirón de 41 ms (lo normal es 7.1 ms)"}});
  snap["events"] = events;
  snap["prefs"] = Json{{"lang", "es"}, {"overlay", {{"items", {"fps", "ft", "cpu", "gpu", "ping"}}}}};
  return snap;
}

}  // namespace tervalune
