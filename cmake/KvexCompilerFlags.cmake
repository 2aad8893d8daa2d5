# Flags shared by every target of the project. Results must not depend on the compiler
# fusing multiplies and adds, so contraction is off everywhere; std::fma is used where a
# fused operation is meant.
add_compile_options(-ffp-contract=off)

# Warnings apply to the project's own code; they are added per target through
# kvex_project_warnings so that third-party headers pulled in as SYSTEM stay quiet.
add_library(kvex_warnings INTERFACE)
target_compile_options(kvex_warnings INTERFACE -Wall -Wextra)

if(KVEX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(KVEX_SANITIZE=1)
endif()
