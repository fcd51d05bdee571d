#pragma once

// Every wire record, the generic reader and writer, the converter and the envelope.

#include "model/AccountEntities.h"
#include "model/ApiResponseEntity.h"
#include "model/AreaCodeEntities.h"
#include "model/ConfigEntities.h"
#include "model/Entity.h"
#include "model/Json.h"
#include "model/JsonConvert.h"
#include "model/NodeEntities.h"
#include "model/PaymentEntities.h"
#include "model/ReservedEntities.h"
#include "model/TRecordEntity.h"
#include "model/UploadEntities.h"
