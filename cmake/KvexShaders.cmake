# The GLSL shader sources of the OpenGL and Vulkan devices. resources/shaders/glsl holds one body
# per file and a prologue per API; each file the devices read is that API's prologue followed by
# the bodies (the utility vertex shader first where the file has a vertex stage). This only
# concatenates: nothing is compiled at build time, the devices compile at run time.
#
# As a module: kvex_add_shader_resources() assembles shaders/opengl/, shaders/vulkan/ and
# shaders/common/ into the build's resources folder (target kvex_shaders) and installs them.
# As a script (cmake -P): OUTPUT is written from INPUTS, a "|"-separated list of files.

if(CMAKE_SCRIPT_MODE_FILE)
  string(REPLACE "|" ";" inputs "${INPUTS}")
  set(text "")
  foreach(input IN LISTS inputs)
    file(READ "${input}" part)
    string(APPEND text "${part}")
    if(NOT part MATCHES "\n$")
      string(APPEND text "\n")
    endif()
  endforeach()
  file(WRITE "${OUTPUT}.tmp" "${text}")
  file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUTPUT}.tmp")
  return()
endif()

set(KVEX_BUILD_RESOURCES_DIR ${PROJECT_BINARY_DIR}/resources CACHE INTERNAL
  "The resources folder of the build tree")
set(KVEX_INSTALL_RESOURCES_DIR resources CACHE STRING
  "Where the resources folder is installed, relative to the installation prefix")

function(kvex_add_shader_resources)
  set(glsl ${PROJECT_SOURCE_DIR}/resources/shaders/glsl)
  set(common ${PROJECT_SOURCE_DIR}/resources/shaders/common)
  set(out ${KVEX_BUILD_RESOURCES_DIR}/shaders)
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_FILE})

  # file name, then the bodies after the prologue.
  set(files
    "convert.glsl|utility_vs.glsl|convert.glsl"
    "present.glsl|utility_vs.glsl|present.glsl"
    "merge.glsl|utility_vs.glsl|merge.glsl"
    "interlace.glsl|utility_vs.glsl|interlace.glsl"
    "shadeboost.glsl|utility_vs.glsl|shadeboost.glsl"
    "cas.glsl|cas.glsl"
    "imgui.glsl|imgui.glsl")
  set(opengl_files ${files}
    "tfx_vgs.glsl|tfx_vs.glsl"
    "tfx_fs.glsl|tfx_fs.glsl")
  set(vulkan_files ${files}
    "tfx.glsl|tfx_vs.glsl|tfx_fs.glsl")

  set(outputs)
  foreach(api opengl vulkan)
    foreach(entry IN LISTS ${api}_files)
      string(REPLACE "|" ";" parts "${entry}")
      list(POP_FRONT parts name)
      set(inputs ${glsl}/api_${api}.glsl)
      foreach(part IN LISTS parts)
        list(APPEND inputs ${glsl}/${part})
      endforeach()
      string(REPLACE ";" "|" joined "${inputs}")
      set(output ${out}/${api}/${name})
      add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} "-DINPUTS=${joined}" -P ${script}
        DEPENDS ${inputs} ${script}
        COMMENT "Assembling shaders/${api}/${name}"
        VERBATIM)
      list(APPEND outputs ${output})
    endforeach()
  endforeach()

  foreach(name fxaa.fx ffx_a.h ffx_cas.h)
    set(output ${out}/common/${name})
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${common}/${name} ${output}
      DEPENDS ${common}/${name}
      COMMENT "Staging shaders/common/${name}"
      VERBATIM)
    list(APPEND outputs ${output})
  endforeach()

  # The Direct3D sources are read as they are.
  set(dx11 ${PROJECT_SOURCE_DIR}/resources/shaders/dx11)
  file(GLOB dx11_names RELATIVE ${dx11} CONFIGURE_DEPENDS ${dx11}/*.fx ${dx11}/*.hlsl)
  foreach(name IN LISTS dx11_names)
    set(output ${out}/dx11/${name})
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${dx11}/${name} ${output}
      DEPENDS ${dx11}/${name}
      COMMENT "Staging shaders/dx11/${name}"
      VERBATIM)
    list(APPEND outputs ${output})
  endforeach()

  add_custom_target(kvex_shaders ALL DEPENDS ${outputs})
  install(DIRECTORY ${out} DESTINATION ${KVEX_INSTALL_RESOURCES_DIR})
endfunction()
