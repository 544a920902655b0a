find_package(nlohmann_json 3 REQUIRED)
qelt_bench(game_json qelt_host_game qelt_recomp_code nlohmann_json::nlohmann_json)
