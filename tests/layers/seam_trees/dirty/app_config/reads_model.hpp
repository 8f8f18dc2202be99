#pragma once
#  include <platform/desktop/model/desktop_model.hpp>
