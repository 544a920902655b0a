qelt_bench(threads qelt_host qelt_guest_kit)
