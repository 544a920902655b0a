qelt_bench(bridge qelt_host qelt_guest_kit)
