# The WebView2 SDK for the Windows build: WebView2.h and WebView2Loader.dll from the NuGet package
# Microsoft.Web.WebView2, at one pinned version.
#
# -DWEBVIEW2_SDK_DIR=<the unpacked package> builds offline. Without it, the first configure of a
# build tree restores the package with the .NET SDK's NuGet client (a throwaway project in the
# build tree, nothing committed) into <build>/_deps/webview2. Either way the result is the target
# quillmar::webview2_sdk (the headers, and the mingw-w64 shim below) and WEBVIEW2_LOADER_DLL.
#
# The launcher links no library of the package: it loads WebView2Loader.dll at run time, from its
# own folder, as it does to check for a runtime. The header defines the interface identifiers.
set(QUILLMAR_WEBVIEW2_VERSION 1.0.2903.40)

set(WEBVIEW2_SDK_DIR "" CACHE PATH "The unpacked Microsoft.Web.WebView2 package (empty: restore it from NuGet)")
if(NOT WEBVIEW2_SDK_DIR)
  set(restore_dir ${CMAKE_BINARY_DIR}/_deps/webview2)
  set(unpacked ${restore_dir}/packages/microsoft.web.webview2/${QUILLMAR_WEBVIEW2_VERSION})
  if(NOT EXISTS ${unpacked}/build/native/include/WebView2.h)
    find_program(QUILLMAR_DOTNET dotnet)
    if(NOT QUILLMAR_DOTNET)
      message(FATAL_ERROR "The WebView2 SDK is missing: the .NET SDK's dotnet, which fetches it from NuGet, is not "
                          "installed; install it, or pass -DWEBVIEW2_SDK_DIR=<unpacked Microsoft.Web.WebView2 package>")
    endif()
    message(STATUS "Restoring Microsoft.Web.WebView2 ${QUILLMAR_WEBVIEW2_VERSION} from NuGet into ${restore_dir}")
    file(WRITE ${restore_dir}/fetch/fetch.csproj
         "<Project Sdk=\"Microsoft.NET.Sdk\">\n"
         "  <PropertyGroup><TargetFramework>net10.0</TargetFramework></PropertyGroup>\n"
         "  <ItemGroup><PackageReference Include=\"Microsoft.Web.WebView2\" Version=\"${QUILLMAR_WEBVIEW2_VERSION}\" /></ItemGroup>\n"
         "</Project>\n")
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
              ${QUILLMAR_DOTNET} restore ${restore_dir}/fetch/fetch.csproj --packages ${restore_dir}/packages
      RESULT_VARIABLE restored OUTPUT_VARIABLE restore_output ERROR_VARIABLE restore_output)
    if(NOT restored EQUAL 0 OR NOT EXISTS ${unpacked}/build/native/include/WebView2.h)
      message(FATAL_ERROR "The WebView2 SDK is missing: restoring Microsoft.Web.WebView2 ${QUILLMAR_WEBVIEW2_VERSION} "
                          "from NuGet failed; pass -DWEBVIEW2_SDK_DIR=<unpacked package> to build offline.\n${restore_output}")
    endif()
  endif()
  set(WEBVIEW2_SDK_DIR ${unpacked})
endif()

if(NOT EXISTS ${WEBVIEW2_SDK_DIR}/build/native/include/WebView2.h)
  message(FATAL_ERROR "The WebView2 SDK is missing: ${WEBVIEW2_SDK_DIR} holds no build/native/include/WebView2.h")
endif()
set(WEBVIEW2_LOADER_DLL ${WEBVIEW2_SDK_DIR}/build/native/x64/WebView2Loader.dll)
if(NOT EXISTS ${WEBVIEW2_LOADER_DLL})
  message(FATAL_ERROR "The WebView2 SDK is missing its loader: ${WEBVIEW2_LOADER_DLL}")
endif()

# The header as the package ships it; it includes "EventToken.h", which mingw-w64 spells in lower
# case, and that is all the shim folder holds.
add_library(webview2_sdk INTERFACE)
target_include_directories(webview2_sdk SYSTEM INTERFACE
  ${CMAKE_SOURCE_DIR}/src/backend/win32/sdk_shim ${WEBVIEW2_SDK_DIR}/build/native/include)
# The runtime version the SDK was made for, which the environment options announce.
file(STRINGS ${WEBVIEW2_SDK_DIR}/build/native/include/WebView2EnvironmentOptions.h target_line
     REGEX "#define CORE_WEBVIEW_TARGET_PRODUCT_VERSION")
if(NOT target_line MATCHES "L\"([0-9.]+)\"")
  message(FATAL_ERROR "The WebView2 SDK's WebView2EnvironmentOptions.h names no target runtime version")
endif()
target_compile_definitions(webview2_sdk INTERFACE QUILLMAR_WEBVIEW2_TARGET_VERSION=${CMAKE_MATCH_1})
add_library(quillmar::webview2_sdk ALIAS webview2_sdk)
